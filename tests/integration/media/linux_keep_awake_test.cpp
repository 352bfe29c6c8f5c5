/*
 * Runs LinuxKeepAwake against a private dbus-daemon and a fake screen saver that lives in the test
 * process. SetUp starts the daemon and reads its address; serveFake() and makeKeepAwake() then
 * open separate connections to it, so a request made on one shows up as a cookie in the fake
 * behind the other. Calls and answers cross the bus, so the tests spin the event loop before they
 * look at what reached the fake.
 */
#include "platform/linux_keep_awake.h"

#include "fixtures/test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <memory>
#include "fixtures/test_namespaces.h"

namespace {

// The screen saver of a desktop session, as far as the inhibit goes.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // Cookies handed out and not yet released; empty means that nothing holds the screen awake.
    QSet<uint> active;
    int inhibits = 0;
    QStringList applications;
    QStringList reasons;

public slots:
    uint Inhibit(const QString &application, const QString &reason)
    {
        ++inhibits;
        applications << application;
        reasons << reason;
        // Each call gets its own cookie, 101 for the first and 102 for the second, so a release
        // with the wrong cookie leaves an entry in the active set.
        const uint cookie = 100 + uint(inhibits);
        active.insert(cookie);
        return cookie;
    }
    void UnInhibit(uint cookie) { active.remove(cookie); }
};

// A private session bus, a connection that serves the fake and one for the client.
class LinuxKeepAwakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        // Without forking, the daemon stays the direct child that TearDown can terminate. It
        // prints its address to standard output, where the lines below read it.
        bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return bus.canReadLine(); }, std::chrono::seconds(10)));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }

    void TearDown() override
    {
        // Qt keeps connections by name for the whole process, and connecting again under a known
        // name returns the old one. Dropping both names lets the next test reach its own new
        // daemon.
        QDBusConnection::disconnectFromBus(QStringLiteral("saver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        // TearDown also runs after a skipped SetUp, when no daemon was started.
        if (bus.state() != QProcess::NotRunning) {
            bus.terminate();
            bus.waitForFinished(3000);
        }
    }

    // Kept out of SetUp so that a test can have a bus with no screen saver on it.
    void serveFake()
    {
        QDBusConnection saver = QDBusConnection::connectToBus(address, QStringLiteral("saver"));
        ASSERT_TRUE(saver.isConnected());
        // The object is registered before the service name, so a client that finds the name also
        // finds the object.
        ASSERT_TRUE(saver.registerObject(QLatin1String(LinuxKeepAwake::objectPath), &fake, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(saver.registerService(QLatin1String(LinuxKeepAwake::service)));
    }

    std::unique_ptr<LinuxKeepAwake> makeKeepAwake()
    {
        const QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("client"));
        return std::make_unique<LinuxKeepAwake>(&client);
    }

    TestGlobals globals;
    QProcess bus;
    QString address;
    FakeScreenSaver fake;
};

TEST_F(LinuxKeepAwakeTest, InhibitsWhileAskedAndReleasesWhenWithdrawnOrTheOwnerGoes)
{
    serveFake();
    auto keepAwake = makeKeepAwake();
    QObject page;
    keepAwake->request(&page, true);
    ASSERT_TRUE(waitUntil([&] { return keepAwake->isInhibited(); }));
    EXPECT_EQ(fake.active.size(), 1);
    EXPECT_EQ(fake.applications, QStringList{QStringLiteral("varnok_desk")});

    keepAwake->request(&page, false);
    // Checked without a wait: the client's own state must drop at once, while the release still
    // has to cross the bus.
    EXPECT_FALSE(keepAwake->isInhibited());
    EXPECT_TRUE(waitUntil([&] { return fake.active.isEmpty(); }));

    auto closing = std::make_unique<QObject>();
    keepAwake->request(closing.get(), true);
    ASSERT_TRUE(waitUntil([&] { return fake.active.size() == 1; }));
    // The owner is destroyed without withdrawing its request, and that alone must release the
    // cookie.
    closing.reset();
    EXPECT_TRUE(waitUntil([&] { return fake.active.isEmpty(); }));
    // One Inhibit call for each of the two owners; neither release may cause another.
    EXPECT_EQ(fake.inhibits, 2);
}

TEST_F(LinuxKeepAwakeTest, AWithdrawalBeforeTheAnswerStillReleasesTheCookie)
{
    serveFake();
    auto keepAwake = makeKeepAwake();
    QObject page;
    keepAwake->request(&page, true);
    // The client has no cookie to release yet, so it must remember the withdrawal and release
    // cookie 101 once the answer brings it.
    keepAwake->request(&page, false); // the Inhibit answer is still on its way
    ASSERT_TRUE(waitUntil([&] { return fake.inhibits == 1; }));
    EXPECT_TRUE(waitUntil([&] { return fake.active.isEmpty(); }));
    // Extra time for a late answer, which must not turn the inhibited state back on.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(keepAwake->isInhibited());
    EXPECT_TRUE(fake.active.isEmpty());
}

TEST_F(LinuxKeepAwakeTest, NoScreenSaverOnTheBusOrNoBusDoesNothing)
{
    // The bus runs here, but serveFake() was not called, so nobody owns the service name.
    auto keepAwake = makeKeepAwake();
    QObject page;
    keepAwake->request(&page, true);
    spinFor(std::chrono::milliseconds(300));
    EXPECT_FALSE(keepAwake->isInhibited());
    keepAwake->request(&page, false);

    // With no connection at all, the request is still recorded, but nothing is ever inhibited.
    LinuxKeepAwake without(static_cast<const QDBusConnection *>(nullptr));
    without.request(&page, true);
    EXPECT_TRUE(without.isRequested());
    EXPECT_FALSE(without.isInhibited());
    without.request(&page, false);
}

TEST_F(LinuxKeepAwakeTest, WithoutABusAddressNoSessionBusIsStarted)
{
    const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // A session bus can also be found through a socket in the runtime directory, so unsetting the
    // address alone would not hide it.
    qputenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir");
    EXPECT_FALSE(LinuxKeepAwake::hasSessionBus());
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    qputenv("XDG_RUNTIME_DIR", runtime);
    // qgetenv gives an empty array for an unset variable, and putting that back would leave it set
    // but empty, so it is removed again.
    if (address.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (runtime.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
}

} // namespace

#include "linux_keep_awake_test.moc"
