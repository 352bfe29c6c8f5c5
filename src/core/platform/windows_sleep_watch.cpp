/*
 * Turns the Windows power broadcast into sleep and resume reports. The constructor hooks the
 * object into the application's native events, nativeEventFilter unpacks each generic message, and
 * handleMessage picks the report. Outside Windows nothing is installed, but handleMessage can
 * still be called directly.
 */
#include "platform/windows_sleep_watch.h"

#include <QCoreApplication>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace varnok {

WindowsSleepWatch::WindowsSleepWatch(QObject *parent) : SleepWatch(parent)
{
#ifdef Q_OS_WIN
    if (QCoreApplication *app = QCoreApplication::instance()) {
        app->installNativeEventFilter(this);
        m_installed = true;
    }
#endif
}

WindowsSleepWatch::~WindowsSleepWatch()
{
    // The application may be gone before this object, so instance() is asked again here.
    if (m_installed)
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeNativeEventFilter(this);
}

bool WindowsSleepWatch::handleMessage(quint32 message, quintptr wParam)
{
    if (message != wmPowerBroadcast)
        return false;
    switch (wParam) {
    case pbtApmSuspend:
        reportSleep();
        return true;
    // A wake by the user can bring both messages, so reportResume may run twice for one wake.
    case pbtApmResumeAutomatic:
    case pbtApmResumeSuspend:
        reportResume();
        return true;
    default:
        return false;
    }
}

bool WindowsSleepWatch::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
#ifdef Q_OS_WIN
    if (eventType == "windows_generic_MSG" && message) {
        const MSG *msg = static_cast<const MSG *>(message);
        handleMessage(quint32(msg->message), quintptr(msg->wParam));
    }
#else
    Q_UNUSED(eventType);
    Q_UNUSED(message);
#endif
    // Others may want the message too.
    return false;
}

} // namespace varnok
