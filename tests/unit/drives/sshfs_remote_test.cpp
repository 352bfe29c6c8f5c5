/*
 * Checks the text work behind mounting: taking a network path apart into user, host, port and
 * remote path, building two source names from these parts, and reading the mounts table.
 * mountSource() and findSource() belong together, since a mount is found again by the source it
 * was given.
 */
#include "platform/mounts_table.h"
#include "platform/sshfs_remote.h"

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

TEST(SshfsRemote, NetworkPathsTakenApart)
{
    struct Case {
        QString path;
        QString user, host;
        int port;
        QString remote;
    };
    const Case cases[] = {
        {QStringLiteral(R"(\\sshfs\0a1b2c@192.168.1.5)"), "0a1b2c", "192.168.1.5", 22, ""},
        {QStringLiteral(R"(\\sshfs\0a1b2c@127.0.0.1!40022\.backup)"), "0a1b2c", "127.0.0.1", 40022, ".backup"},
        {QStringLiteral(R"(\\sshfs.r\0a1b2c@192.168.1.5\home\public)"), "0a1b2c", "192.168.1.5", 22, "/home/public"},
        {QStringLiteral(R"(\\SSHFS.R\u@h!2222\)"), "u", "h", 2222, "/"},
        {QStringLiteral(R"(\\sshfs\host.lan\a b&c\)"), "", "host.lan", 22, "a b&c"},
        {QStringLiteral(R"(\\sshfs\me@x.org@h)"), "me@x.org", "h", 22, ""},
    };
    for (const Case &c : cases) {
        const auto r = SshfsRemote::parse(c.path);
        ASSERT_TRUE(r) << c.path.toStdString();
        EXPECT_EQ(r->user, c.user);
        EXPECT_EQ(r->host, c.host);
        EXPECT_EQ(r->port, c.port);
        EXPECT_EQ(r->remotePath, c.remote);
    }
}

TEST(SshfsRemote, PartsThatWouldChangeWhatSshDoesAreRefused)
{
    // Ports must be whole numbers from 1 to 65535, so 0, 70000 and 22x fail. A path without a user
    // is fine, but an empty user before the @ is not.
    for (const QString &path : {
             QStringLiteral(R"(\\nas\share)"),
             QStringLiteral(R"(\\sshfs\)"),
             QStringLiteral(R"(\\sshfs\@h)"),
             QStringLiteral(R"(\\sshfs\-oProxyCommand=touch@h)"),
             QStringLiteral(R"(\\sshfs\u@-oProxyCommand=x)"),
             QStringLiteral(R"(\\sshfs\u v@h)"),
             QStringLiteral(R"(\\sshfs\u@h!0)"),
             QStringLiteral(R"(\\sshfs\u@h!70000)"),
             QStringLiteral(R"(\\sshfs\u@h!22x)"),
             QStringLiteral("\\\\sshfs\\u@h\\a\nb"),
         })
        EXPECT_FALSE(SshfsRemote::parse(path)) << path.toStdString();
}

TEST(SshfsRemote, SourcesForSshfsAndTheMountsTable)
{
    const auto r = SshfsRemote::parse(QStringLiteral(R"(\\sshfs.r\u@::1!2222\a b,c\d)"));
    ASSERT_TRUE(r);
    // The brackets keep the colons of the IPv6 address apart from the one before the path. The
    // port is left out, as sshfs gets it through -p.
    EXPECT_EQ(r->sshfsSource(QStringLiteral("u")), QStringLiteral("u@[::1]:/a b,c/d"));
    // Neither commas (option separators) nor blanks (escaped in the table).
    EXPECT_EQ(r->mountSource(QStringLiteral("u")), QStringLiteral("u@::1!2222:/a%20b%2Cc/d"));
}

TEST(MountsTable, EntriesWithEscapedFields)
{
    const MountsTable table = MountsTable::parse(
        "proc /proc proc rw,relatime 0 0\n"
        "u@h!22:.backup /home/me/.local/share/varnok_desk/mounts/My\\040Box fuse.sshfs rw,nosuid,nodev,user_id=1000 0 0\n"
        "a\\134b /mnt/tab\\011x fuse.sshfs rw 0 0\n");
    // Fields are escaped with octal codes: 040 is a blank, 134 a backslash, 011 a tab.
    ASSERT_EQ(table.entries().size(), 3);
    EXPECT_EQ(table.entries()[1].mountPoint, QStringLiteral("/home/me/.local/share/varnok_desk/mounts/My Box"));
    EXPECT_EQ(table.entries()[2].source, QStringLiteral("a\\b"));
    EXPECT_EQ(table.entries()[2].mountPoint, QStringLiteral("/mnt/tab\tx"));
    // A closing slash makes no difference.
    EXPECT_TRUE(table.isMountPoint(QStringLiteral("/home/me/.local/share/varnok_desk/mounts/My Box/")));
    EXPECT_EQ(table.findSource(QStringLiteral("fuse.sshfs"), {QStringLiteral("u@h!22:.backup")}),
              QStringLiteral("/home/me/.local/share/varnok_desk/mounts/My Box"));
    // The source fits, but the type has to fit too.
    EXPECT_EQ(table.findSource(QStringLiteral("fuse.other"), {QStringLiteral("u@h!22:.backup")}), QString());
}
