/*
 * Runs folder clicks through FolderOpener::openShortcut while net, fsutil, reg and explorer are
 * replaced by programs with fixed output that record their arguments. A click asks net whether the
 * path is already mapped, then fsutil for a free drive letter, and goes on to mount, label and
 * open the drive. The tests read these steps back from the recorded calls. Labelling and opening
 * may still be running when a click returns, so some calls are polled for.
 */
#include "drives_fixture.h"
#include "platform/windows_platform.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/server.h"
#include "utilities/async.h"
#include "services/folder_opener.h"
#include "services/windows_service.h"

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

// A click on a folder item, through the Windows commands.

namespace {
class FolderOpenerTest : public testing::Test, public DrivesFixture<WindowsPlatform> {
protected:
    FolderOpenerTest()
    {
        server->name = QStringLiteral("My Server");
        server->online = true;
        server->states = {ServerState::lan};
        server->portalHttp = QStringLiteral("192.168.1.5:8000");
        account->username = QStringLiteral("alice");
        account->password = QStringLiteral("s3cret");
        loader = [this] { return account; };
        bin.addProgram(QStringLiteral("net"), QStringLiteral("New connections will be remembered.\r\n\r\nThere are no entries in the list.\r\n"));
        // C:, D: and Z: are taken, so the highest free letter is Y:.
        bin.addProgram(QStringLiteral("fsutil"), QStringLiteral("\r\nDrives: C:\\ D:\\ Z:\\ \r\n"));
        bin.addProgram(QStringLiteral("reg"), QStringLiteral("The operation completed successfully."));
        // An exit code of 1 from explorer must not turn a click into a failure.
        bin.addProgram(QStringLiteral("explorer"), QString(), 1);
    }
    // The index follows the order of FolderShortcuts::forServer, so 2 is the shared folder. True
    // comes back even when no drive could be mapped.
    bool click(int index)
    {
        return blockOn(FolderOpener::openShortcut(server, QStringLiteral("0a1b2c"), index, loader));
    }

    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::shared_ptr<LocalAcct> account = std::make_shared<LocalAcct>();
    FolderOpener::AccountLoader loader;
};

const QString sharedPath = QStringLiteral(R"(\\sshfs.r\0a1b2c@192.168.1.5\home\public)");
} // namespace

TEST_F(FolderOpenerTest, UnmappedFolderGetsTheHighestFreeDriveALabelAndExplorer)
{
    EXPECT_TRUE(click(2));
    EXPECT_EQ(bin.calls(QStringLiteral("net")),
              (QList<QStringList>{{"use"}, {"use", "Y:", sharedPath, "/user:alice", "s3cret", "/Y"}}));
    EXPECT_EQ(bin.calls(QStringLiteral("explorer")), QList<QStringList>{{"Y:"}});
    // The size check keeps at(7) in range and waits for a fully recorded call.
    ASSERT_TRUE(waitUntil([&] {
        const auto calls = bin.calls(QStringLiteral("reg"));
        return calls.size() == 1 && calls.first().size() == 9;
    }));
    EXPECT_EQ(bin.calls(QStringLiteral("reg")).first().at(7), QStringLiteral("My-Server【共享文档】"));
    EXPECT_EQ(WindowsService::ephemeralMountPoint(), QStringList{"Y:"});
}

TEST_F(FolderOpenerTest, SecondClickOpensTheDriveStillMapped)
{
    EXPECT_TRUE(click(2));
    // From here on net lists the shared path on Y:, as after a real mount.
    bin.addProgram(QStringLiteral("net"), QStringLiteral("OK           Y:        ") + sharedPath + QStringLiteral("  SSHFS-Win\r\n"));
    EXPECT_TRUE(click(2));
    // Not awaited.
    EXPECT_TRUE(waitUntil([&] { return bin.calls(QStringLiteral("explorer")) == QList<QStringList>{{"Y:"}, {"Y:"}}; }));
    // Still one: the mapped letter came from net, so no free one was looked for.
    EXPECT_EQ(bin.calls(QStringLiteral("fsutil")).size(), 1);
    EXPECT_EQ(bin.calls(QStringLiteral("net")).size(), 3); // use, mount, use
}

TEST_F(FolderOpenerTest, NoFreeDriveOrOfflineServerDoesNothing)
{
    // D: to Z: are all taken, and A: to C:, absent from the list, must not be chosen either.
    bin.addProgram(QStringLiteral("fsutil"), QStringLiteral(
        "Drives: D:\\ E:\\ F:\\ G:\\ H:\\ I:\\ J:\\ K:\\ L:\\ M:\\ N:\\ O:\\ P:\\ Q:\\ R:\\ S:\\ T:\\ U:\\ V:\\ W:\\ X:\\ Y:\\ Z:\\ "));
    EXPECT_TRUE(click(0));
    EXPECT_EQ(bin.calls(QStringLiteral("net")).size(), 1);
    server->online = false;
    EXPECT_FALSE(click(0));
    // An unknown online state counts as offline.
    server->online.reset();
    EXPECT_FALSE(click(0));
    // Work that is not awaited gets time to show up before the counts are taken as final.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(bin.calls(QStringLiteral("net")).size(), 1);
    EXPECT_TRUE(bin.calls(QStringLiteral("reg")).isEmpty());
    EXPECT_TRUE(bin.calls(QStringLiteral("explorer")).isEmpty());
}

TEST_F(FolderOpenerTest, FailuresAreLoggedNotThrown)
{
    // No account: the label is written, nothing is mapped.
    loader = [] { return std::shared_ptr<LocalAcct>(); };
    EXPECT_NO_THROW(click(1));
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("err on openNetworkFolder")));
    EXPECT_EQ(bin.calls(QStringLiteral("net")).size(), 1);
    EXPECT_TRUE(bin.calls(QStringLiteral("explorer")).isEmpty());

    // An account with an empty password is refused by the mount.
    account->password = QString();
    loader = [this] { return account; };
    EXPECT_NO_THROW(click(1));
    // One lookup per click; the refused mount does not reach net.
    EXPECT_EQ(bin.calls(QStringLiteral("net")).size(), 2);
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("user and pwd should be both null or non-empty String:")));
}
