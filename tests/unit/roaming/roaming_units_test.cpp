// The pieces the roaming client is made of, each alone: where a mapped folder
// points and how it follows its server, and the sleep and network watchers.

#include "drives_fixture.h"
#include "durations.h"
#include "platform/drive_mapper.h"
#include "platform/sleep_watch.h"
#include "platform/windows_platform.h"
#include "platform/windows_sleep_watch.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/server.h"
#include "services/mount_follower.h"
#include "services/network_watch.h"
#include "utilities/async.h"
#include "services/folder_opener.h"
#include "services/folder_shortcuts.h"

#include <QSignalSpy>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

TEST(MountFollowerPaths, TheHostPartIsFoundAndReplacedWhateverTheTail)
{
    struct Case {
        QString path, host, renewed;
    };
    const QList<Case> cases{
        {R"(\\sshfs\0a1b@192.168.1.5)", "192.168.1.5", R"(\\sshfs\0a1b@127.0.0.1!41022)"},
        {R"(\\sshfs\0a1b@192.168.1.5!22\.backup)", "192.168.1.5!22", R"(\\sshfs\0a1b@127.0.0.1!41022\.backup)"},
        {R"(\\sshfs.r\0a1b@127.0.0.1!40001\home\public)", "127.0.0.1!40001", R"(\\sshfs.r\0a1b@127.0.0.1!41022\home\public)"},
        {R"(\\sshfs\nohost)", "", R"(\\sshfs\nohost)"},
    };
    // A path without "@" has no host: hostOf gives an empty string and withHost returns the path
    // unchanged.
    for (const Case &c : cases) {
        EXPECT_EQ(MountFollower::hostOf(c.path), c.host) << c.path.toStdString();
        EXPECT_EQ(MountFollower::withHost(c.path, QStringLiteral("127.0.0.1!41022")), c.renewed) << c.path.toStdString();
    }
}

// A drive mapped while the server was on the LAN, then the server moves to the overlay.
class WindowsDriveFollows : public testing::Test, public DrivesFixture<WindowsPlatform> {
protected:
    // Fake programs answer for the Windows tools, so no real drive is touched. fsutil reports Z:
    // as taken, and the first mapping in the tests lands on Y:.
    WindowsDriveFollows()
    {
        server->name = QStringLiteral("Home");
        server->online = true;
        server->states = {ServerState::lan};
        server->portalHttp = QStringLiteral("192.168.1.5:8000");
        account->username = QStringLiteral("alice");
        account->password = QStringLiteral("s3cret");
        bin.addProgram(QStringLiteral("net"), QStringLiteral("There are no entries in the list.\r\n"));
        bin.addProgram(QStringLiteral("fsutil"), QStringLiteral("\r\nDrives: C:\\ D:\\ Z:\\ \r\n"));
        bin.addProgram(QStringLiteral("reg"), QStringLiteral("The operation completed successfully."));
        // Explorer is known to return 1 even when it opened the folder, so a click must still
        // succeed with that.
        bin.addProgram(QStringLiteral("explorer"), QString(), 1);
    }
    // Runs the real path from a click to a mapped drive and waits for its result. Index 0 leads to
    // the share itself, with nothing after the host.
    bool click(int index)
    {
        return blockOn(FolderOpener::openShortcut(server, QStringLiteral("0a1b"), index, [this] { return account; }));
    }
    // Changes the same Server object that click() passes on, so the next open builds its path from
    // the new values. The SSH port 41022 goes into that path, not the portal's 41000.
    void moveToOverlay()
    {
        server->states = {ServerState::wan, ServerState::vpn};
        server->tsLocalSshPort = QStringLiteral("41022");
        server->portalHttp = QStringLiteral("127.0.0.1:41000");
    }
    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::shared_ptr<LocalAcct> account = std::make_shared<LocalAcct>();
};

TEST_F(WindowsDriveFollows, AMovedServersDriveIsStaleUntilTheNextOpenThenMappedAnew)
{
    ASSERT_TRUE(click(0));
    ASSERT_EQ(platform->drives().mappings().keys(), QStringList{"Y:"});
    // The host is that of portalHttp, without its port 8000.
    const QString lanPath = QStringLiteral(R"(\\sshfs\0a1b@192.168.1.5)");
    EXPECT_EQ(platform->drives().mappings().value(QStringLiteral("Y:")).path, lanPath);

    moveToOverlay();
    // Remembers how many net calls have run, so the checks below look only at those made after the
    // move.
    const int callsBefore = bin.calls(QStringLiteral("net")).size();
    // follow() returns how many mappings it marked as stale, here the one on Y:.
    EXPECT_EQ(blockOn(MountFollower::follow(platform->drives(), QStringLiteral("192.168.1.5"), QStringLiteral("127.0.0.1!41022"), account,
                                            std::nullopt)),
              1);
    // Nothing runs until the user opens the folder again.
    EXPECT_EQ(bin.calls(QStringLiteral("net")).size(), callsBefore);

    ASSERT_TRUE(click(0));
    const QList<QStringList> calls = bin.calls(QStringLiteral("net")).mid(callsBefore);
    const QString overlayPath = QStringLiteral(R"(\\sshfs\0a1b@127.0.0.1!41022)");
    // Only the first and last calls are fixed, as others may run between them. The deletion has to
    // come first, because net use refuses a letter that is still mapped.
    ASSERT_GE(calls.size(), 2);
    EXPECT_EQ(calls.first(), (QStringList{"use", "/delete", "Y:", "/Y"}));
    EXPECT_EQ(calls.last(), (QStringList{"use", "Y:", overlayPath, "/user:alice", "s3cret", "/Y"}));
    EXPECT_EQ(platform->drives().mappings().value(QStringLiteral("Y:")).path, overlayPath);

    // Renewed once: a third open finds the mapping of the new path as it is.
    ASSERT_TRUE(click(0));
    // Skips the calls of both earlier opens; otherwise the deletion made by the second one would
    // be found here.
    const QList<QStringList> later = bin.calls(QStringLiteral("net")).mid(callsBefore + calls.size());
    EXPECT_FALSE(later.contains(QStringList{"use", "/delete", "Y:", "/Y"}));
}

TEST_F(WindowsDriveFollows, OnlyMappingsOfTheOldHostAreMarkedAndEachIsTakenOnce)
{
    ASSERT_TRUE(click(0));
    // Another host, the same host, or none: nothing to follow.
    for (const auto &[from, to] : QList<QPair<QString, QString>>{{"192.168.1.9", "127.0.0.1!41022"},
                                                                 {"192.168.1.5", "192.168.1.5"},
                                                                 {"", "127.0.0.1!41022"}})
        EXPECT_EQ(blockOn(MountFollower::follow(platform->drives(), from, to, account, std::nullopt)), 0) << from.toStdString();
    // Finding one mapping here also shows that the three pairs above left it unmarked and its path
    // unchanged.
    EXPECT_EQ(blockOn(MountFollower::follow(platform->drives(), QStringLiteral("192.168.1.5"), QStringLiteral("127.0.0.1!41022"), account,
                                            std::nullopt)),
              1);
    const QString renewed = QStringLiteral(R"(\\sshfs\0a1b@127.0.0.1!41022)");
    // The mapping is looked up by its new path, and the letter to release comes back. Taking it
    // clears the mark; if it stayed, the next open would delete a mapping that is already right.
    EXPECT_EQ(platform->drives().takeStaleFor(renewed), std::optional<QString>(QStringLiteral("Y:")));
    EXPECT_FALSE(platform->drives().takeStaleFor(renewed).has_value()) << "taken once";
}

TEST(SleepWatchers, PowerBroadcastsBecomeOneSleepAndOneWake)
{
    struct Case {
        quint32 message;
        quintptr wParam;
        bool used;
    };
    // One watch gets the whole sequence, because the effect of a message depends on whether the
    // watch is already asleep.
    WindowsSleepWatch watch;
    QSignalSpy slept(&watch, &SleepWatch::aboutToSleep);
    QSignalSpy woke(&watch, &SleepWatch::resumed);
    const QList<Case> sequence{
        {0x0010 /* WM_CLOSE */, WindowsSleepWatch::pbtApmSuspend, false},
        {WindowsSleepWatch::wmPowerBroadcast, 0x000A /* power status change */, false},
        {WindowsSleepWatch::wmPowerBroadcast, WindowsSleepWatch::pbtApmSuspend, true},
        {WindowsSleepWatch::wmPowerBroadcast, WindowsSleepWatch::pbtApmResumeAutomatic, true},
        // The user touched the machine: the same wake said again.
        {WindowsSleepWatch::wmPowerBroadcast, WindowsSleepWatch::pbtApmResumeSuspend, true},
    };
    // The result says whether the message was recognised, not whether a signal was sent. The
    // second resume returns true but sends nothing, as the watch is awake by then.
    for (const Case &c : sequence)
        EXPECT_EQ(watch.handleMessage(c.message, c.wParam), c.used) << c.message << " " << c.wParam;
    EXPECT_EQ(slept.count(), 1);
    EXPECT_EQ(woke.count(), 1);
    // The next sleep and wake are told again.
    watch.handleMessage(WindowsSleepWatch::wmPowerBroadcast, WindowsSleepWatch::pbtApmSuspend);
    // This resume comes without the automatic one before it and is enough on its own to report the
    // wake.
    watch.handleMessage(WindowsSleepWatch::wmPowerBroadcast, WindowsSleepWatch::pbtApmResumeSuspend);
    EXPECT_EQ(woke.count(), 2);
    EXPECT_FALSE(watch.asleep());
}

TEST(NetworkWatchSettle, ABurstOfChangesIsOneChangeOnceQuiet)
{
    const Durations saved = durations;
    durations.networkSettle = std::chrono::milliseconds(150);
    // Created with false, the watch doesn't follow the system's network, so the only changes it
    // hears of are those given to reportChange.
    NetworkWatch watch(false);
    EXPECT_FALSE(watch.following());
    QSignalSpy changed(&watch, &NetworkWatch::changed);
    // The reports come about 40 ms apart, less than the 150 ms settle time, so each one starts the
    // wait again. If only the first counted, the signal would come at 150 ms, before the loop's
    // 160 ms are over.
    for (int i = 0; i < 4; ++i) {
        watch.reportChange(QStringLiteral("transport %1").arg(i));
        spinFor(std::chrono::milliseconds(40));
    }
    EXPECT_EQ(changed.count(), 0) << "still changing";
    EXPECT_TRUE(waitUntil([&] { return changed.count() == 1; }, std::chrono::seconds(2)));
    // Waits twice the settle time, so that a late second signal would be caught.
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(changed.count(), 1);
    // The whole struct was copied at the start and is put back here, because other tests share it.
    durations = saved;
}

} // namespace
