// Sign-out and window close leave nothing of the account behind: no drive
// mapping of this run, no overlay agent, no portal channel.

#include "chain_fixture.h"

#include "globals.h"
#include "models/credentials.h"
#include "models/db_server_manager.h"
#include "services/portal/portal_session.h"
#include "platform/linux_drive_mapper.h"
#include "platform/platform.h"
#include "services/boxes/key_value_box.h"
#include "services/local_db/server.h"
#include "services/ts_service.h"
#include "session_lifecycle.h"
#include "utilities/async.h"
#include "services/windows_service.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <memory>
#include "fixtures/test_namespaces.h"

namespace {

// Checks that both ways of ending a session, sign-out and window close, release what the session
// brought up. Setup replaces the drive programs with recording fakes and builds a SessionLifecycle
// on the fixture's manager and overlay. A helper then runs the chain and maps a drive, so that
// there is an agent process, a mount and channels to end. Each test ends the session and looks at
// the process table, the recorded calls and the manager. The signedOut counter tells the two
// endings apart.
class LifecycleTest : public ChainTest {
protected:
    void SetUp() override
    {
        ChainTest::SetUp();
        if (HasFatalFailure())
            return;
        // The Linux drives against fake sshfs and fusermount3 that record their calls.
        bin = std::make_unique<FakeProgramDir>();
        // The fake reads its input to the end before it exits, so whoever writes to it does not
        // hit a closed pipe, and status 0 reports a successful mount.
        bin->addScript(QStringLiteral("sshfs"), QStringLiteral("cat >/dev/null\nexit 0\n"));
        bin->addProgram(QStringLiteral("fusermount3"), QString());
        bin->addProgram(QStringLiteral("pkill"), QString(), 1);
        LinuxDriveMapper::Options options;
        options.dataDirectory = data.filePath(QStringLiteral("varnok_desk"));
        // An empty file in the temporary directory takes the place of the system's mount table, so
        // mounts on the machine running the test have no influence.
        options.mountsTable = data.filePath(QStringLiteral("mounts_table"));
        QFile table(options.mountsTable);
        table.open(QIODevice::WriteOnly);
        platform->setDrives(std::make_unique<LinuxDriveMapper>(options));
        // Built in order of dependence: the credentials work on the box, and the lifecycle works
        // on the credentials.
        safe = KeyValueBox::openPlain(data.filePath(QStringLiteral("safe.box")));
        kept = std::make_unique<Credentials>(*safe);
        session = std::make_unique<SessionLifecycle>(*eventBus, *supabase, *kept, manager(), overlay());
        QObject::connect(session.get(), &SessionLifecycle::signedOut, [this] { ++signedOutCount; });
    }
    void TearDown() override
    {
        // The lifecycle goes first because it was built on the manager and overlay of the base
        // fixture. The fake programs go last, so they can still be called while the base is torn
        // down.
        session.reset();
        ChainTest::TearDown();
        bin.reset();
    }

    // The chain run (the overlay-only server brings an agent up) and one drive mapped.
    qint64 signInWithAgentAndDrive()
    {
        runChain();
        const QList<qint64> agents = overlay().runningAgents();
        EXPECT_EQ(agents.size(), 1);
        // The label contains non-ASCII characters, so the mapping is also exercised with a name
        // beyond plain ASCII.
        const auto point = blockOn(WindowsService::getAvailableMountPoint(QStringLiteral("Cabin【共享文档】")));
        EXPECT_TRUE(point.has_value());
        blockOn(WindowsService::mountPathAtPoint(QStringLiteral(R"(\\sshfs.r\demo@127.0.0.1!40022\home\public)"),
                                                 point.value_or(QString()), QStringLiteral("pw"), QStringLiteral("demo")));
        EXPECT_EQ(WindowsService::ephemeralMountPoint().size(), 1);
        // Kept so that unmounted() can look for this mount point among the recorded calls.
        mounted = point.value_or(QString());
        // Returns -1 when no agent runs, which the callers reject with ASSERT_GT before using the
        // number as a process id.
        return agents.value(0, -1);
    }

    static bool processGone(qint64 pid)
    {
        // Signal 0 delivers nothing and just tests whether the process exists. A child that has
        // exited still counts until it is reaped, so this waits for that as well.
        return waitUntil([pid] { return ::kill(pid_t(pid), 0) != 0; }, std::chrono::seconds(5));
    }
    bool unmounted() const
    {
        // The mount point must be an argument of its own; a longer argument that merely contains
        // it does not match.
        for (const QStringList &call : bin->calls(QStringLiteral("fusermount3")))
            if (call.contains(mounted))
                return true;
        return false;
    }
    bool channelsClosed() const
    {
        // A server without a session counts as closed, as does a session whose channel is null.
        for (const auto &server : dbServerManager->state())
            if (const PortalSession *session = dbServerManager->sessionOf(*server); session && session->channel())
                return false;
        return true;
    }

    QTemporaryDir data;
    std::unique_ptr<FakeProgramDir> bin;
    std::unique_ptr<KeyValueBox> safe;
    std::unique_ptr<Credentials> kept;
    std::unique_ptr<SessionLifecycle> session;
    int signedOutCount = 0;
    QString mounted;
};

TEST_F(LifecycleTest, SignOutThenCloseLeavesNoAgentDriveOrChannel)
{
    const qint64 agent = signInWithAgentAndDrive();
    ASSERT_GT(agent, 0);

    session->signOut();
    EXPECT_TRUE(processGone(agent));
    EXPECT_TRUE(overlay().runningAgents().isEmpty());
    EXPECT_FALSE(overlay().tsStarted());
    EXPECT_TRUE(unmounted());
    EXPECT_TRUE(WindowsService::ephemeralMountPoint().isEmpty());
    EXPECT_TRUE(channelsClosed());
    // The timer has to stop too, since it is what opens new channels after a silence.
    EXPECT_FALSE(manager().refreshTimerStarted());
    EXPECT_EQ(safe->readBool(QStringLiteral("logout")), true);
    EXPECT_EQ(signedOutCount, 1);

    // The window closes afterwards, whatever page shows: nothing is left to end.
    session->teardown();
    // Still 1: closing after a sign-out must not announce the sign-out a second time.
    EXPECT_EQ(signedOutCount, 1);
    EXPECT_TRUE(overlay().runningAgents().isEmpty());
    EXPECT_TRUE(WindowsService::ephemeralMountPoint().isEmpty());
}

TEST_F(LifecycleTest, CloseWithoutSignOutLeavesNoAgentDriveOrChannel)
{
    const qint64 agent = signInWithAgentAndDrive();
    ASSERT_GT(agent, 0);

    // Called with everything still running, so the close itself has to end the agent, the drive
    // and the channels.
    session->teardown();
    EXPECT_TRUE(processGone(agent));
    EXPECT_TRUE(overlay().runningAgents().isEmpty());
    EXPECT_TRUE(unmounted());
    EXPECT_TRUE(WindowsService::ephemeralMountPoint().isEmpty());
    EXPECT_TRUE(channelsClosed());
    // Closing is not a sign-out: the screens stay where they are.
    EXPECT_EQ(signedOutCount, 0);
}

} // namespace
