/*
 * Turns the login manager's PrepareForSleep signal into reportSleep() and reportResume(). Both
 * constructors lead to listenOn(), but only with a connected bus; otherwise the object exists and
 * reports nothing.
 */
#include "platform/linux_sleep_watch.h"

#include "globals.h"
#include "utilities/logger.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QFileInfo>

namespace varnok {

namespace {

// Without one, asking Qt for the system bus only logs warnings.
bool hasSystemBus()
{
    return !qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS") || QFileInfo::exists(QStringLiteral("/run/dbus/system_bus_socket"))
        || QFileInfo::exists(QStringLiteral("/var/run/dbus/system_bus_socket"));
}

} // namespace

LinuxSleepWatch::LinuxSleepWatch(QObject *parent) : SleepWatch(parent)
{
    if (!hasSystemBus())
        return;
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        listenOn(bus);
}

LinuxSleepWatch::LinuxSleepWatch(const QDBusConnection *bus, QObject *parent) : SleepWatch(parent)
{
    if (bus && bus->isConnected())
        listenOn(*bus);
}

// Defined here because the header only declares QDBusConnection, and the unique_ptr needs the full
// type to delete it.
LinuxSleepWatch::~LinuxSleepWatch() = default;

void LinuxSleepWatch::listenOn(const QDBusConnection &bus)
{
    m_bus = std::make_unique<QDBusConnection>(bus);
    // The slot is matched by its text at run time: renaming it or changing its argument still
    // compiles, but then connect() returns false and m_listening stays false.
    m_listening = m_bus->connect(QLatin1String(service), QLatin1String(objectPath), QLatin1String(interface),
                                 QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (!m_listening && logger.isSet())
        logger->w(QStringLiteral("sleep and wake are not followed: ") + m_bus->lastError().message());
}

void LinuxSleepWatch::onPrepareForSleep(bool start)
{
    if (start)
        reportSleep();
    else
        reportResume();
}

} // namespace varnok
