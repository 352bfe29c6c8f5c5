/*
 * Asks the screen saver on the session bus to hold off, and gives that hold back on apply(false)
 * or destruction. The Inhibit call is asynchronous: m_wanted keeps the latest request, m_pending
 * marks a call in flight, and m_cookie holds the number from the answer, which UnInhibit must send
 * back. Without a connected bus m_bus stays null and nothing is sent.
 */
#include "platform/linux_keep_awake.h"

#include "globals.h"
#include "utilities/logger.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>

namespace varnok {

namespace {

QDBusMessage screenSaverCall(const char *method)
{
    return QDBusMessage::createMethodCall(QLatin1String(LinuxKeepAwake::service), QLatin1String(LinuxKeepAwake::objectPath),
                                          QLatin1String(LinuxKeepAwake::interface), QLatin1String(method));
}

} // namespace

LinuxKeepAwake::LinuxKeepAwake(QObject *parent) : KeepAwake(parent)
{
    if (!hasSessionBus())
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        m_bus = std::make_unique<QDBusConnection>(bus);
}

LinuxKeepAwake::LinuxKeepAwake(const QDBusConnection *bus, QObject *parent) : KeepAwake(parent)
{
    if (bus && bus->isConnected())
        m_bus = std::make_unique<QDBusConnection>(*bus);
}

LinuxKeepAwake::~LinuxKeepAwake()
{
    m_wanted = false;
    uninhibit();
}

bool LinuxKeepAwake::hasSessionBus()
{
    // libdbus would otherwise try to launch a bus of its own.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // With the variable unset the path would be "/bus" in the root folder, so an empty value
    // counts as no socket.
    const bool socketThere = !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"));
    return !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") || socketThere;
}

void LinuxKeepAwake::apply(bool on)
{
    m_wanted = on;
    if (!on) {
        uninhibit();
        return;
    }
    // One call at a time: m_cookie has room for one number, so a second Inhibit would lose the
    // first. For on, off, on before the answer, the last call sends nothing and the answer is
    // kept, as m_wanted is true again.
    if (!m_bus || m_pending || m_cookie)
        return;
    QDBusMessage call = screenSaverCall("Inhibit");
    call << QStringLiteral("varnok_desk") << QStringLiteral("Playing a video");
    m_pending = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        m_pending = false;
        const QDBusPendingReply<uint> reply = *finished;
        if (reply.isError()) {
            logger->d(QStringLiteral("keep awake not available: ") + reply.error().message());
            return;
        }
        // Stored before m_wanted is looked at, since uninhibit() returns at once without a cookie.
        m_cookie = reply.value();
        // Withdrawn while the answer was on its way.
        if (!m_wanted) {
            uninhibit();
            return;
        }
        emit inhibitedChanged(true);
    });
}

void LinuxKeepAwake::uninhibit()
{
    if (!m_cookie || !m_bus)
        return;
    QDBusMessage call = screenSaverCall("UnInhibit");
    call << *m_cookie;
    // Cleared before the signal, so a slot that asks isInhibited() already gets false.
    m_cookie.reset();
    // Nothing waits for the answer: there is nothing to do about a refusal.
    m_bus->send(call);
    emit inhibitedChanged(false);
}

} // namespace varnok
