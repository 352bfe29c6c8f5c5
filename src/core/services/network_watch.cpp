/*
 * Collapses bursts of network reports into one changed() signal. The system's signals and direct
 * callers both go through reportChange(), which restarts a shared timer, and the timer's timeout
 * is the signal itself.
 */
#include "services/network_watch.h"

#include "durations.h"
#include "globals.h"
#include "utilities/logger.h"

#include <QNetworkInformation>

namespace varnok {

NetworkWatch::NetworkWatch(bool follow, QObject *parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, &NetworkWatch::changed);
    if (!follow)
        return;
    // Loading can fail while an instance exists already, so it takes both to give up. Direct
    // reports still work then, as the timer is connected above.
    if (!QNetworkInformation::loadDefaultBackend() && !QNetworkInformation::instance()) {
        if (logger.isSet())
            logger->w(QStringLiteral("network changes are not followed: no network information backend"));
        return;
    }
    QNetworkInformation *info = QNetworkInformation::instance();
    m_following = true;
    connect(info, &QNetworkInformation::reachabilityChanged, this,
            [this](QNetworkInformation::Reachability r) { reportChange(QStringLiteral("reachability %1").arg(int(r))); });
    connect(info, &QNetworkInformation::transportMediumChanged, this,
            [this](QNetworkInformation::TransportMedium m) { reportChange(QStringLiteral("transport %1").arg(int(m))); });
}

void NetworkWatch::reportChange(const QString &what)
{
    if (logger.isSet())
        logger->i(QStringLiteral("network changed: ") + what);
    // Starting a running timer begins its interval anew, so the signal comes one full interval
    // after the last report.
    m_settle.start(durations.networkSettle);
}

} // namespace varnok
