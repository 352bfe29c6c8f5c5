#include "platform/sleep_watch.h"

#include "globals.h"
#include "utilities/logger.h"

namespace varnok {

void SleepWatch::reportSleep()
{
    m_asleep = true;
    m_resumedOnce = false;
    if (logger.isSet())
        logger->i(QStringLiteral("system going to sleep"));
    emit aboutToSleep();
}

void SleepWatch::reportResume()
{
    // Windows may say it twice for one wake (automatic, then by the user).
    if (m_resumedOnce && !m_asleep)
        return;
    m_asleep = false;
    m_resumedOnce = true;
    if (logger.isSet())
        logger->i(QStringLiteral("system resumed from sleep"));
    emit resumed();
}

} // namespace varnok
