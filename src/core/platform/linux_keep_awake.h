#pragma once

#include "platform/keep_awake.h"

#include <memory>
#include <optional>

class QDBusConnection;

namespace varnok {

// Linux: the freedesktop screen-saver inhibit over the session bus. Where no
// session bus exists, or nothing on it offers the service, it does nothing.
class LinuxKeepAwake : public KeepAwake {
    Q_OBJECT
public:
    static constexpr const char *service = "org.freedesktop.ScreenSaver";
    static constexpr const char *objectPath = "/org/freedesktop/ScreenSaver";
    static constexpr const char *interface = "org.freedesktop.ScreenSaver";

    // On the user's session bus, when there is one.
    explicit LinuxKeepAwake(QObject *parent = nullptr);
    // On this bus; a null one (or one not connected): do nothing.
    explicit LinuxKeepAwake(const QDBusConnection *bus, QObject *parent = nullptr);
    ~LinuxKeepAwake() override;

    // The screen saver holds our inhibition now.
    bool isInhibited() const { return m_cookie.has_value(); }

    // Whether the user's session has a bus, found without starting one: not
    // when the environment names no bus address and the user's runtime folder
    // has no bus socket.
    static bool hasSessionBus();

signals:
    void inhibitedChanged(bool inhibited);

protected:
    void apply(bool on) override;

private:
    void uninhibit();

    std::unique_ptr<QDBusConnection> m_bus;
    bool m_wanted = false;
    bool m_pending = false;
    std::optional<uint> m_cookie;
};

} // namespace varnok
