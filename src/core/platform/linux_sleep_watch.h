#pragma once

#include "platform/sleep_watch.h"

#include <memory>

class QDBusConnection;

namespace varnok {

// Linux: the login manager's PrepareForSleep signal on the system bus (true
// before sleeping, false after waking). Without a system bus it stays quiet.
class LinuxSleepWatch : public SleepWatch {
    Q_OBJECT
public:
    static constexpr const char *service = "org.freedesktop.login1";
    static constexpr const char *objectPath = "/org/freedesktop/login1";
    static constexpr const char *interface = "org.freedesktop.login1.Manager";

    // On the system bus, when there is one.
    explicit LinuxSleepWatch(QObject *parent = nullptr);
    // On this bus (a test's own); a null or unconnected one: quiet.
    explicit LinuxSleepWatch(const QDBusConnection *bus, QObject *parent = nullptr);
    ~LinuxSleepWatch() override;

    bool listening() const { return m_listening; }

public slots:
    void onPrepareForSleep(bool start);

private:
    void listenOn(const QDBusConnection &bus);

    std::unique_ptr<QDBusConnection> m_bus;
    bool m_listening = false;
};

} // namespace varnok
