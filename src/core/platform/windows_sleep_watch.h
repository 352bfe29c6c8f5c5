#pragma once

#include "platform/sleep_watch.h"

#include <QAbstractNativeEventFilter>

namespace varnok {

// Windows: the power broadcast message that top-level windows receive
// (suspend, resume automatic, resume by the user), read by a native event
// filter on the application.
class WindowsSleepWatch : public SleepWatch, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    static constexpr quint32 wmPowerBroadcast = 0x0218;
    static constexpr quintptr pbtApmSuspend = 0x0004;
    static constexpr quintptr pbtApmResumeSuspend = 0x0007;
    static constexpr quintptr pbtApmResumeAutomatic = 0x0012;

    // Installs itself on the running application, when there is one.
    explicit WindowsSleepWatch(QObject *parent = nullptr);
    ~WindowsSleepWatch() override;

    // One window message; answers whether it was a power broadcast it used.
    bool handleMessage(quint32 message, quintptr wParam);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    bool m_installed = false;
};

} // namespace varnok
