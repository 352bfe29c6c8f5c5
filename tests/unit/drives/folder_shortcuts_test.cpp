/*
 * Checks how FolderShortcuts::forServer turns a server record, a user and a host source into three
 * items: the user's own folder, the backup folder and the shared folder. The network path of an
 * item depends on the source and on how the server is reached, which the two sample servers cover.
 * mountLabel() then turns an item's drive label into one without blanks.
 */
#include "services/local_db/server.h"
#include "services/folder_shortcuts.h"

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
using Source = FolderShortcuts::HostSource;

// Reached directly: tsLocalSshPort is not set.
Server lanServer()
{
    Server s;
    s.name = QStringLiteral("Home");
    s.states = {ServerState::lan};
    s.portalHttp = QStringLiteral("192.168.1.5:8000");
    s.portalSsh = QStringLiteral("192.168.1.5:22");
    return s;
}

// The HTTP and SSH ports differ here (40020 and 40022), so a path built with the wrong one shows.
Server overlayServer()
{
    Server s;
    s.name = QStringLiteral("Far");
    s.states = {ServerState::wan, ServerState::vpn};
    s.tsLocalSshPort = QStringLiteral("40022");
    s.portalHttp = QStringLiteral("127.0.0.1:40020");
    s.portalSsh = QStringLiteral("127.0.0.1:40022");
    return s;
}
} // namespace

TEST(FolderShortcuts, ServerFoldersOfTheUser)
{
    // The hyphen is dropped, which gives the user name as the paths have it: 0a1b-2c becomes
    // 0a1b2c.
    const QString user = FolderShortcuts::userInPath(QStringLiteral("0a1b-2c"));
    EXPECT_EQ(user, QStringLiteral("0a1b2c"));
    const auto items = FolderShortcuts::forServer(lanServer(), user, Source::portalHttp);
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[0].serverPath, QStringLiteral("/home/0a1b2c"));
    EXPECT_EQ(items[1].serverPath, QStringLiteral("/home/0a1b2c/.backup"));
    EXPECT_EQ(items[2].serverPath, QStringLiteral("/home/public"));
    EXPECT_EQ((QStringList{items[0].labelKey, items[1].labelKey, items[2].labelKey}),
              (QStringList{"my-documents", "backup-documents", "shared-documents"}));
    EXPECT_EQ((QStringList{items[0].icon, items[1].icon, items[2].icon}), (QStringList{"folder", "shield", "folder_open"}));
}

TEST(FolderShortcuts, NetworkPathsOnTheLanAndThroughTheOverlay)
{
    struct Case {
        Server server;
        Source source;
        QStringList paths;
    };
    // Without an SSH address, 40022 is left in tsLocalSshPort alone, so the expected port proves
    // the fallback.
    Server noSsh = overlayServer();
    noSsh.portalSsh.reset();
    // From the HTTP address the LAN path has no port; from the SSH address it carries !22, even
    // though that is the standard port.
    const Case cases[] = {
        {lanServer(), Source::portalHttp,
         {R"(\\sshfs\0a1b2c@192.168.1.5)", R"(\\sshfs\0a1b2c@192.168.1.5\.backup)", R"(\\sshfs.r\0a1b2c@192.168.1.5\home\public)"}},
        {overlayServer(), Source::portalHttp,
         {R"(\\sshfs\0a1b2c@127.0.0.1!40022)", R"(\\sshfs\0a1b2c@127.0.0.1!40022\.backup)",
          R"(\\sshfs.r\0a1b2c@127.0.0.1!40022\home\public)"}},
        // The Linux form takes host and port from the SSH address.
        {lanServer(), Source::portalSsh,
         {R"(\\sshfs\0a1b2c@192.168.1.5!22)", R"(\\sshfs\0a1b2c@192.168.1.5!22\.backup)",
          R"(\\sshfs.r\0a1b2c@192.168.1.5!22\home\public)"}},
        {overlayServer(), Source::portalSsh,
         {R"(\\sshfs\0a1b2c@127.0.0.1!40022)", R"(\\sshfs\0a1b2c@127.0.0.1!40022\.backup)",
          R"(\\sshfs.r\0a1b2c@127.0.0.1!40022\home\public)"}},
        {noSsh, Source::portalSsh,
         {R"(\\sshfs\0a1b2c@127.0.0.1!40022)", R"(\\sshfs\0a1b2c@127.0.0.1!40022\.backup)",
          R"(\\sshfs.r\0a1b2c@127.0.0.1!40022\home\public)"}},
    };
    for (const Case &c : cases) {
        const auto items = FolderShortcuts::forServer(c.server, QStringLiteral("0a1b2c"), c.source);
        EXPECT_EQ((QStringList{items[0].networkPath, items[1].networkPath, items[2].networkPath}), c.paths);
    }
}

TEST(FolderShortcuts, DriveLabelsFromTheServerName)
{
    Server s = lanServer();
    // The double blank and the tab each become one hyphen in mountLabel(), while the drive label
    // keeps them as they are.
    s.name = QStringLiteral("My  Big\tServer");
    auto items = FolderShortcuts::forServer(s, QStringLiteral("u"), Source::portalHttp);
    EXPECT_EQ(items[0].driveLabel, QStringLiteral("My  Big\tServer【我的文档】"));
    EXPECT_EQ(FolderShortcuts::mountLabel(items[0].driveLabel), QStringLiteral("My-Big-Server【我的文档】"));
    EXPECT_EQ(FolderShortcuts::mountLabel(items[1].driveLabel), QStringLiteral("My-Big-Server【备份存档】"));

    // A server without a name is labelled Varnok.
    s.name.reset();
    items = FolderShortcuts::forServer(s, QStringLiteral("u"), Source::portalHttp);
    EXPECT_EQ(items[2].driveLabel, QStringLiteral("Varnok【共享文档】"));
}
