/*
 * Exercises LinuxDriveMapper through WindowsService and FolderOpener: choosing a mount folder,
 * running sshfs, finding existing mounts, opening, unmounting and cleaning up. The fixture puts
 * the mapper on the platform, so the static WindowsService calls reach it, and the fake programs
 * record what they were given. Since the fake sshfs mounts nothing, a test that needs a visible
 * mount writes it into the table itself. Two more tests cover how agent processes are ended, with
 * real child processes.
 */
#include "drives_fixture.h"
#include "platform/agent_owner.h"
#include "platform/linux_drive_mapper.h"
#include "platform/linux_platform.h"
#include "services/folder_opener.h"
#include "services/local_db/local_acct.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "services/windows_service.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>
#include "fixtures/test_namespaces.h"

// The Linux form against fake sshfs, fusermount3, xdg-open and pkill, and a
// mounts table the test writes.

namespace {
const QString backupPath = QStringLiteral(R"(\\sshfs\0a1b2c@127.0.0.1!40022\.backup)");
const QString sharedPath = QStringLiteral(R"(\\sshfs.r\0a1b2c@192.168.1.5\home\public)");

class LinuxDrives : public testing::Test, public DrivesFixture<LinuxPlatform> {
protected:
    LinuxDrives()
    {
        LinuxDriveMapper::Options options;
        options.dataDirectory = data.filePath(QStringLiteral("varnok_desk"));
        options.mountsTable = data.filePath(QStringLiteral("mounts_table"));
        auto mapper = std::make_unique<LinuxDriveMapper>(options);
        // Ownership passes to the platform below; the raw pointer stays usable as long as the
        // platform keeps this mapper.
        drives = mapper.get();
        platform->setDrives(std::move(mapper));
        // mountsDir() needs an existing folder, since canonicalPath() is empty for a missing one.
        QDir().mkpath(drives->mountsDirectory());
        setMounts(QByteArray("proc /proc proc rw,relatime 0 0\n"));
        // sshfs keeps what came on its standard input beside its arguments.
        fakeSshfs(0);
        bin.addProgram(QStringLiteral("fusermount3"), QString());
        bin.addProgram(QStringLiteral("xdg-open"), QString());
        // Exit code 1 is what pkill gives when no process matched.
        bin.addProgram(QStringLiteral("pkill"), QString(), 1);
    }

    // Replaces sshfs by a script that ends at once: exit code 0 counts as a successful mount,
    // another one as a failure explained on standard error. The text sits in single quotes in the
    // script, so it must not contain one.
    void fakeSshfs(int exitCode, const QString &error = QString())
    {
        // $i, the number of the run, keeps one run from overwriting the input of another;
        // stdinOf() counts from 0.
        bin.addScript(QStringLiteral("sshfs"), QStringLiteral("cat > \"%1/sshfs.stdin$i\"\necho '%2' >&2\nexit %3\n")
                                                   .arg(bin.path(), error, QString::number(exitCode)));
    }
    // Also empty if that run left no file, so a test for empty input has to show by the recorded
    // calls that sshfs ran.
    QByteArray stdinOf(int run) const
    {
        QFile f(QDir(bin.path()).filePath(QStringLiteral("sshfs.stdin") + QString::number(run)));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }
    void setMounts(const QByteArray &text)
    {
        QFile f(data.filePath(QStringLiteral("mounts_table")));
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    }
    // Canonical, because results are compared as text and the temporary directory may be reached
    // through a symbolic link.
    QString mountsDir() const
    {
        const QString dir = QDir(drives->mountsDirectory()).canonicalPath();
        EXPECT_FALSE(dir.isEmpty());
        return dir;
    }
    QString knownHosts() const { return drives->knownHostsFile(); }

    QTemporaryDir data;
    LinuxDriveMapper *drives = nullptr;
};
} // namespace

TEST_F(LinuxDrives, MountsOverSshWithThePasswordOnStandardInput)
{
    const auto point = blockOn(WindowsService::getAvailableMountPoint(QStringLiteral("Home【备份存档】")));
    ASSERT_TRUE(point);
    EXPECT_EQ(*point, mountsDir() + QStringLiteral("/Home【备份存档】"));

    // A shell would split or alter this text at the blank, the ampersand, the pipe and the quote.
    const QString password = QStringLiteral("pa ss&|\"Xyzzy");
    blockOn(WindowsService::mountPathAtPoint(backupPath, *point, password, QStringLiteral("acct")));
    const auto calls = bin.calls(QStringLiteral("sshfs"));
    ASSERT_EQ(calls.size(), 1);
    // The -- ends the options, so the source after it cannot be read as one. fsname carries the
    // port, which lets getPathMountingPoint() tell mounts of one host apart later. accept-new
    // stores the key of an unknown host but refuses a changed one. The remote .backup has no
    // leading slash and so starts at the login folder.
    EXPECT_EQ(calls[0], (QStringList{
                            "-f", "-o", "auto_unmount",
                            "-p", "40022",
                            "-o", "StrictHostKeyChecking=accept-new",
                            "-o", "UserKnownHostsFile=" + knownHosts(),
                            "-o", "NumberOfPasswordPrompts=1",
                            "-o", "ConnectTimeout=10",
                            "-o", "fsname=0a1b2c@127.0.0.1!40022:.backup",
                            "-o", "password_stdin",
                            "--", "0a1b2c@127.0.0.1:.backup", *point,
                        }));
    EXPECT_EQ(stdinOf(0), password.toUtf8() + "\n");
    // Looking for the tail alone also catches a password that was quoted or escaped on the way.
    for (const QString &argument : calls[0])
        EXPECT_FALSE(argument.contains(QStringLiteral("Xyzzy"))) << argument.toStdString();
    EXPECT_EQ(WindowsService::ephemeralMountPoint(), QStringList{*point});
    EXPECT_TRUE(QFileInfo(*point).isDir());

    // From the server's root, on the standard port; the path's user logs in.
    blockOn(WindowsService::mountPathAtPoint(sharedPath, mountsDir() + QStringLiteral("/shared"), password, QStringLiteral("acct")));
    const QStringList second = bin.calls(QStringLiteral("sshfs")).last();
    // -f, -o and auto_unmount take places 0 to 2, so -p and its value are at 3 and 4.
    EXPECT_EQ(second.mid(3, 2), (QStringList{"-p", "22"}));
    EXPECT_EQ(second.mid(second.size() - 2, 1), QStringList{"0a1b2c@192.168.1.5:/home/public"});
}

TEST_F(LinuxDrives, WithoutPasswordNothingGoesToStandardInput)
{
    blockOn(WindowsService::mountPathAtPoint(QStringLiteral(R"(\\sshfs\192.168.1.5)"), mountsDir() + QStringLiteral("/x"),
                                             std::nullopt, QStringLiteral("acct")));
    const QStringList args = bin.calls(QStringLiteral("sshfs")).first();
    EXPECT_FALSE(args.contains(QStringLiteral("password_stdin")));
    // No user in the path: the account's name logs in.
    EXPECT_TRUE(args.contains(QStringLiteral("acct@192.168.1.5:")));
    EXPECT_TRUE(stdinOf(0).isEmpty());
}

TEST_F(LinuxDrives, FailedMountIsReportedAndLeavesNothingBehind)
{
    fakeSshfs(1, QStringLiteral("read: Connection reset by peer"));
    const QString point = *blockOn(WindowsService::getAvailableMountPoint(QStringLiteral("Home")));
    try {
        blockOn(WindowsService::mountPathAtPoint(backupPath, point, QStringLiteral("pw"), std::nullopt));
        ADD_FAILURE() << "no error";
    } catch (const StateError &e) {
        // The cause that sshfs printed has to survive into the message.
        EXPECT_TRUE(e.message().contains(QStringLiteral("read: Connection reset by peer"))) << e.what();
    }
    // A failed mount must not stay on the list of this run's mounts.
    EXPECT_TRUE(WindowsService::ephemeralMountPoint().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(point));
}

TEST_F(LinuxDrives, UnsafePathsAndPasswordsAreRefusedBeforeSshfsRuns)
{
    struct Case {
        QString path;
        QString password;
    };
    // In turn: a user that ssh would read as an option, a path that is not an sshfs one, and a
    // password whose line break would end the line sent on standard input too early.
    const Case cases[] = {
        {QStringLiteral(R"(\\sshfs\-oProxyCommand=touch@h)"), QStringLiteral("pw")},
        {QStringLiteral(R"(\\nas\share)"), QStringLiteral("pw")},
        {backupPath, QStringLiteral("line\nbreak")},
    };
    for (const Case &c : cases)
        EXPECT_THROW(blockOn(WindowsService::mountPathAtPoint(c.path, mountsDir() + QStringLiteral("/p"), c.password, std::nullopt)),
                     ArgumentError);
    EXPECT_THROW(blockOn(WindowsService::mountPathAtPoint(backupPath, QString(), std::nullopt, std::nullopt)), ArgumentError);
    EXPECT_THROW(blockOn(WindowsService::setNetLabel(backupPath, QStringLiteral("My Server"))), ArgumentError);
    EXPECT_TRUE(bin.calls(QStringLiteral("sshfs")).isEmpty());
}

TEST_F(LinuxDrives, ExistingMountOfTheSameRemoteIsFound)
{
    // The rows are the mapper's own source form, the same host on another port, the form sshfs
    // gives by itself, and a fitting source under another file system type. \040 is a blank, so
    // the first folder reads Old Backup.
    setMounts(QByteArray(
        "0a1b2c@127.0.0.1!40022:.backup /home/me/mnt/Old\\040Backup fuse.sshfs rw,nosuid,nodev,relatime 0 0\n"
        "0a1b2c@127.0.0.1!40099: /home/me/mnt/other-port fuse.sshfs rw 0 0\n"
        "0a1b2c@192.168.1.5:/home/public /home/me/mnt/by-hand fuse.sshfs rw 0 0\n"
        "0a1b2c@127.0.0.1!40022: /home/me/mnt/not-sshfs fuse.rclone rw 0 0\n"));
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(backupPath)), QStringLiteral("/home/me/mnt/Old Backup"));
    // sshfs's own naming counts on the standard port.
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(sharedPath)), QStringLiteral("/home/me/mnt/by-hand"));
    // The fuse.rclone row has exactly this source, and the 40099 row differs in the port; neither
    // may count.
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(QStringLiteral(R"(\\sshfs\0a1b2c@127.0.0.1!40022)"))), std::nullopt);
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(QStringLiteral(R"(\\sshfs\nobody@127.0.0.1!40022\.backup)"))), std::nullopt);
}

TEST_F(LinuxDrives, MountFolderNamedAfterTheLabelAvoidsBusyOnes)
{
    QDir(mountsDir()).mkpath(QStringLiteral("Box/keep"));   // a folder with files
    QDir(mountsDir()).mkpath(QStringLiteral("Box-2"));      // a mount point
    // Box-2 is empty on disk, so the table alone shows that it is in use, and counting has to go
    // on to 3.
    setMounts(QStringLiteral("u@h!22: %1/Box-2 fuse.sshfs rw 0 0\n").arg(mountsDir()).toUtf8());
    EXPECT_EQ(blockOn(WindowsService::getAvailableMountPoint(QStringLiteral("Box"))), mountsDir() + QStringLiteral("/Box-3"));
    // An empty folder that is not mounted is reused.
    QDir(mountsDir()).mkpath(QStringLiteral("Empty"));
    EXPECT_EQ(blockOn(WindowsService::getAvailableMountPoint(QStringLiteral("Empty"))), mountsDir() + QStringLiteral("/Empty"));
    // A label is one folder name, never a path.
    EXPECT_EQ(blockOn(WindowsService::getAvailableMountPoint(QStringLiteral("../a/b"))), mountsDir() + QStringLiteral("/-a-b"));
    EXPECT_EQ(blockOn(WindowsService::getAvailableMountPoint(QString())), mountsDir() + QStringLiteral("/drive"));
}

TEST_F(LinuxDrives, CleanUpRemovesExactlyTheMountsOfThisRun)
{
    const QString first = *blockOn(WindowsService::getAvailableMountPoint(QStringLiteral("A")));
    blockOn(WindowsService::mountPathAtPoint(backupPath, first, QStringLiteral("pw"), std::nullopt));
    const QString second = *blockOn(WindowsService::getAvailableMountPoint(QStringLiteral("B")));
    blockOn(WindowsService::mountPathAtPoint(sharedPath, second, QStringLiteral("pw"), std::nullopt));
    // A mount found from an earlier run is reused, not ours to remove.
    setMounts(QByteArray("0a1b2c@192.168.1.5!22:/elsewhere /home/me/mnt/earlier fuse.sshfs rw 0 0\n"));
    // A lookup that finds a mount must not put it on the list to clean up.
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(QStringLiteral(R"(\\sshfs.r\0a1b2c@192.168.1.5\elsewhere)"))),
              QStringLiteral("/home/me/mnt/earlier"));

    // The first unmount is busy: it is detached lazily instead.
    bin.addScript(QStringLiteral("fusermount3"), QStringLiteral("[ \"$2\" = '%1' ] && { echo 'fusermount3: failed to unmount %1: Device or resource busy' >&2; exit 1; }\nexit 0\n").arg(first));
    WindowsService::cleanEphemeralMountPoint();
    // The fake refuses when its second argument is the first mount point. With -u -z the point
    // comes third, so the lazy call succeeds, and trouble with one mount does not keep the next
    // from being removed.
    EXPECT_EQ(bin.calls(QStringLiteral("fusermount3")), (QList<QStringList>{{"-u", first}, {"-u", "-z", first}, {"-u", second}}));
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
}

TEST_F(LinuxDrives, DeleteAndOpenUseFusermountAndXdgOpen)
{
    // These characters have a meaning to a shell; the path must arrive as one unchanged argument.
    const QString point = mountsDir() + QStringLiteral("/We & they \"<x>\" | ^%!");
    QDir().mkpath(point);
    blockOn(WindowsService::explorerMountingPoint(point));
    EXPECT_TRUE(waitUntil([&] { return bin.calls(QStringLiteral("xdg-open")) == QList<QStringList>{{point}}; }));
    blockOn(WindowsService::deleteMountingPoint(point));
    EXPECT_EQ(bin.calls(QStringLiteral("fusermount3")), (QList<QStringList>{{"-u", point}}));
    EXPECT_FALSE(QFileInfo::exists(point));
}

TEST_F(LinuxDrives, WithoutAFileManagerTheFolderStaysMountedAndTheUserIsToldWhere)
{
    // The fake has to be removed by hand, since isolatePath() leaves the fakes in reach; sshfs is
    // still needed below.
    QFile::remove(QDir(bin.path()).filePath(QStringLiteral("xdg-open")));
    isolatePath(); // no xdg-open anywhere
    auto account = std::make_shared<LocalAcct>();
    account->username = QStringLiteral("acct");
    account->password = QStringLiteral("pw");
    const FolderOpener::AccountLoader loader = [account] { return account; };
    QList<FolderOpener::Outcome> outcomes;
    const FolderOpener::OutcomeHandler record = [&outcomes](const FolderOpener::Outcome &o) { outcomes << o; };
    // A missing opener is reported through the handler and not thrown: the mount itself succeeded,
    // and the outcome's point tells where it is.
    blockOn(FolderOpener::openNetworkFolder(QStringLiteral("Home【备份存档】"), backupPath, loader, record));
    ASSERT_EQ(outcomes.size(), 1);
    EXPECT_EQ(outcomes[0].kind, FolderOpener::Outcome::Kind::openerMissing);
    EXPECT_EQ(outcomes[0].point, mountsDir() + QStringLiteral("/Home【备份存档】"));
    EXPECT_EQ(drives->ephemeralMountPoint().size(), 1) << "the mount stays";
    // Shown as mounted again on the next click (now listed), and the cause is logged once.
    setMounts("0a1b2c@127.0.0.1!40022:.backup " + outcomes[0].point.toUtf8() + " fuse.sshfs rw,nosuid,nodev 0 0\n");
    // The row just written has the source the mapper gives its mounts, so the lookup finds it and
    // the click goes straight to opening.
    blockOn(FolderOpener::openNetworkFolder(QStringLiteral("Home【备份存档】"), backupPath, loader, record));
    ASSERT_EQ(outcomes.size(), 2);
    EXPECT_EQ(outcomes[1].kind, FolderOpener::Outcome::Kind::openerMissing);
    // Leaves time for a second log line, which would raise the count below.
    spinFor(std::chrono::milliseconds(200));
    int logged = 0;
    for (const QString &line : globals.loggedLines())
        logged += line.contains(QStringLiteral("xdg-open could not be started"));
    EXPECT_EQ(logged, 1);
}

TEST_F(LinuxDrives, AwkwardTextsReachSshfsAsSingleArguments)
{
    // One text serves as remote path, as password and, after folderName(), as mount folder.
    for (const QString &text : awkwardTexts()) {
        const QString point = mountsDir() + QLatin1Char('/') + LinuxDriveMapper::folderName(text);
        const QString path = QStringLiteral(R"(\\sshfs.r\u@h\)") + text;
        blockOn(WindowsService::mountPathAtPoint(path, point, text, std::nullopt));
        const QStringList args = bin.calls(QStringLiteral("sshfs")).last();
        EXPECT_EQ(args.mid(args.size() - 2), (QStringList{QStringLiteral("u@h:/") + text, point}));
        EXPECT_EQ(stdinOf(int(bin.calls(QStringLiteral("sshfs")).size()) - 1), text.toUtf8() + "\n");
    }
}

TEST_F(LinuxDrives, KnownHostsPathIsQuotedForSshAndEscapedForSshfs)
{
    EXPECT_EQ(LinuxDriveMapper::sshFileOption(QStringLiteral("UserKnownHostsFile"), QStringLiteral("/home/me/.local/share/varnok_desk/known_hosts")),
              QStringLiteral("UserKnownHostsFile=/home/me/.local/share/varnok_desk/known_hosts"));
    // ssh splits option values at blanks, hence the quotes; sshfs splits -o at commas, hence the
    // backslash.
    EXPECT_EQ(LinuxDriveMapper::sshFileOption(QStringLiteral("UserKnownHostsFile"), QStringLiteral("/home/a b,c/known_hosts")),
              QStringLiteral("UserKnownHostsFile=\"/home/a b\\,c/known_hosts\""));
}

TEST_F(LinuxDrives, AgentCleanUpEndsOurAgentsAndTheUsersByName)
{
    // One agent of ours, and a pid that is not our child (a grandchild).
    QProcess agent;
    // The shell is the agent; its background sleep is the grandchild, whose pid it prints.
    agent.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("sleep 30 & echo $!; wait")});
    ASSERT_TRUE(agent.waitForStarted());
    // The printed pid also proves that the sleep was started before the clean-up.
    ASSERT_TRUE(agent.waitForReadyRead(5000));
    const qint64 grandchild = agent.readLine().trimmed().toLongLong();
    const qint64 agentPid = agent.processId();
    WindowsService::trackTsNetProcess(agentPid);
    WindowsService::trackTsNetProcess(grandchild);

    WindowsService::cleanTsNetProcess();
    EXPECT_TRUE(agent.waitForFinished(5000));
    // CrashExit means that a signal ended it.
    EXPECT_EQ(agent.exitStatus(), QProcess::CrashExit);
    // -P picks the children of the given process. The fake kills nothing, so the grandchild
    // outlives this call, and the check below shows whether it was signalled directly.
    EXPECT_EQ(bin.calls(QStringLiteral("pkill")), (QList<QStringList>{{"-KILL", "-P", QString::number(agentPid)}}));
    // Not our child: left alone.
    EXPECT_EQ(::kill(pid_t(grandchild), 0), 0);
    ::kill(pid_t(grandchild), SIGKILL);
}

// By name, only agents whose client is gone (or unknown) end: another client
// running beside us keeps its agent.
TEST_F(LinuxDrives, AgentCleanUpByNameSparesAgentsOfRunningClients)
{
    QTemporaryDir dir;
    const QString fake = dir.filePath(QStringLiteral("varnok-net"));
    // A copy of sleep under the agent's name gives real processes that a search by name can find.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), fake));
    QProcess otherClient;
    otherClient.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(otherClient.waitForStarted());
    const QString otherTag = AgentOwner::tagOf(otherClient.processId());
    ASSERT_FALSE(otherTag.isEmpty());

    struct Case {
        const char *what;
        QString owner; // empty: no tag at all
        bool ends;
    };
    // A tag has the form pid:start. A pid can be reused, so the start is needed to tell a client
    // from a later process with the same pid.
    const Case cases[] = {
        {"untagged (an earlier version)", QString(), true},
        {"ours", AgentOwner::selfTag(), true},
        {"a client that is gone (same pid, other start)", QString::number(::getpid()) + QStringLiteral(":1"), true},
        {"a client that still runs", otherTag, false},
    };
    std::vector<std::unique_ptr<QProcess>> agents;
    for (const Case &c : cases) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Without an owner the variable is not added, and the agent gets the test's environment as
        // it is.
        if (!c.owner.isEmpty())
            environment.insert(QLatin1String(AgentOwner::variable), c.owner);
        p->setProcessEnvironment(environment);
        p->start(fake, {QStringLiteral("30")});
        ASSERT_TRUE(p->waitForStarted()) << c.what;
        agents.push_back(std::move(p));
    }
    WindowsService::cleanTsNetProcess();
    for (size_t i = 0; i < agents.size(); ++i) {
        // waitForFinished() gives false on a timeout. Agents that should end get up to 5 seconds;
        // the spared one is expected to time out, so it is watched for just 300 ms.
        EXPECT_EQ(agents[i]->waitForFinished(cases[i].ends ? 5000 : 300), cases[i].ends) << cases[i].what;
        agents[i]->kill();
        agents[i]->waitForFinished(1000);
    }
    otherClient.kill();
    otherClient.waitForFinished(1000);
}
