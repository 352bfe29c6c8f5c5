// Real sshfs mounts over a simulated home server's SSH, opened the way a click
// on a folder item does, and removed by the clean-up at exit.

#include "fixtures/test_support.h"
#include "globals.h"
#include "platform/linux_drive_mapper.h"
#include "platform/linux_platform.h"
#include "platform/mounts_table.h"
#include "platform/process_runner.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/server.h"
#include "utilities/async.h"
#include "services/folder_opener.h"
#include "services/folder_shortcuts.h"
#include "services/windows_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef VARNOK_WITH_HOME_SERVERS
#include "home_server.h"

#include <QtConcurrent>
#include "fixtures/test_namespaces.h"

namespace {
const QString homeName = QStringLiteral("0a1b2c3d4e5f40718293a4b5c6d7e8f9");
const ServerAccount alice{QStringLiteral("alice"), QStringLiteral("pw alice&|1"), QStringLiteral("user"), homeName};

// What sshfs lacks here, or empty when it can mount.
QString missingForMounts()
{
    for (const char *program : {"sshfs", "fusermount3"})
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            return QStringLiteral("%1 is not installed").arg(QLatin1String(program));
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        return QStringLiteral("/dev/fuse is missing");
    return {};
}

// Reads a file through the mount off the event loop's thread: the server answers on its own threads,
// but nothing here may block them.
QByteArray readThroughMount(const QString &file)
{
    QFuture<QByteArray> future = QtConcurrent::run([file] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    });
    waitUntil([&] { return future.isFinished(); }, std::chrono::seconds(30));
    return future.isFinished() ? future.result() : QByteArray("<timed out>");
}

class SshfsMount : public testing::Test {
protected:
    void SetUp() override
    {
        const QString missing = missingForMounts();
        if (!missing.isEmpty())
            GTEST_SKIP() << "sshfs mounts need sshfs, fusermount3 and /dev/fuse: " << missing.toStdString();

        HomeServerConfig config;
        config.id = QStringLiteral("7d1c2b3a-0000-4000-8000-00000000d71e");
        config.hostname = QStringLiteral("drive-test");
        config.address = QHostAddress::LocalHost;
        config.httpPort = 0;
        config.wsPort = 0;
        config.sshPort = 0;
        config.sshEnabled = true;
        config.accounts = {alice};
        config.stateDir = serverDir.path();
        config.seedDemoContent = false;
        home = std::make_unique<HomeServer>(config);
        ASSERT_TRUE(home->start()) << home->errorString().toStdString();
        if (home->sshPort() == 0)
            GTEST_SKIP() << "the simulated server's SSH could not listen";
        write(QStringLiteral("/home/") + homeName + QStringLiteral("/hello.txt"), "hello through sshfs\n");
        write(QStringLiteral("/home/") + homeName + QStringLiteral("/.backup/saved.txt"), "kept\n");
        write(QStringLiteral("/home/public/shared.txt"), "for everyone\n");

        LinuxDriveMapper::Options options;
        options.dataDirectory = data.filePath(QStringLiteral("varnok_desk"));
        auto mapper = std::make_unique<LinuxDriveMapper>(options);
        drives = mapper.get();
        platform->setDrives(std::move(mapper));
        bin.addProgram(QStringLiteral("xdg-open"), QString());

        server->name = QStringLiteral("Test Box");
        server->online = true;
        server->states = {ServerState::lan};
        server->portalHttp = QStringLiteral("127.0.0.1:%1").arg(home->httpPort());
        server->portalSsh = QStringLiteral("127.0.0.1:%1").arg(home->sshPort());
        account->username = alice.username;
        account->password = alice.password;
    }

    void TearDown() override
    {
        // Whatever happened, no mount outlives the test.
        if (drives)
            for (const QString &point : drives->ephemeralMountPoint())
                if (MountsTable::read(QStringLiteral("/proc/self/mounts")).isMountPoint(point))
                    runProcessBlocking(QStringLiteral("fusermount3"), {QStringLiteral("-u"), QStringLiteral("-z"), point});
    }

    void write(const QString &serverPath, const QByteArray &content)
    {
        const QString local = home->treeRoot() + serverPath;
        QDir().mkpath(QFileInfo(local).path());
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    void open(int index)
    {
        FolderOpener::AccountLoader loader = [this] { return account; };
        const auto item = FolderShortcuts::forServer(*server, homeName, FolderShortcuts::HostSource::portalSsh).at(index);
        blockOn(FolderOpener::openNetworkFolder(item.driveLabel, item.networkPath, loader));
    }

    QStringList mounted() const
    {
        QStringList points;
        const MountsTable table = MountsTable::read(QStringLiteral("/proc/self/mounts"));
        for (const QString &point : drives->ephemeralMountPoint())
            if (table.isMountPoint(point))
                points << point;
        return points;
    }

    FakeProgramDir bin;
    TestGlobals globals{TestGlobals::Options{true, std::make_unique<LinuxPlatform>()}};
    QTemporaryDir serverDir;
    QTemporaryDir data;
    std::unique_ptr<HomeServer> home;
    LinuxDriveMapper *drives = nullptr;
    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::shared_ptr<LocalAcct> account = std::make_shared<LocalAcct>();
};
} // namespace

TEST_F(SshfsMount, FoldersMountReadReuseAndGoAtCleanUp)
{
    open(0);
    if (drives->ephemeralMountPoint().isEmpty()) {
        const QStringList lines = globals.loggedLines();
        const QString last = lines.isEmpty() ? QString() : lines.last();
        // A machine that has FUSE but may not mount (a container without the right) is not a failure here.
        if (last.contains(QStringLiteral("fuse:")) || last.contains(QStringLiteral("fusermount")))
            GTEST_SKIP() << "this machine cannot make FUSE mounts: " << last.toStdString();
        FAIL() << "nothing mounted; log: " << lines.join(QLatin1Char('\n')).toStdString();
    }
    const QString mine = drives->ephemeralMountPoint().first();
    EXPECT_EQ(QFileInfo(mine).fileName(), QStringLiteral("Test-Box【我的文档】"));
    EXPECT_EQ(mounted(), QStringList{mine});
    EXPECT_EQ(readThroughMount(mine + QStringLiteral("/hello.txt")), QByteArray("hello through sshfs\n"));
    EXPECT_EQ(readThroughMount(mine + QStringLiteral("/.backup/saved.txt")), QByteArray("kept\n"));
    // Our own known_hosts learnt the server's key.
    QFile knownHosts(drives->knownHostsFile());
    ASSERT_TRUE(knownHosts.open(QIODevice::ReadOnly));
    // The line may be hashed (HashKnownHosts in the system's ssh_config), so only its presence is checked.
    EXPECT_TRUE(knownHosts.readAll().contains(" AAAA"));
    EXPECT_TRUE(waitUntil([&] { return bin.calls(QStringLiteral("xdg-open")) == QList<QStringList>{{mine}}; }));

    // A second click finds the mount and opens it again.
    open(0);
    EXPECT_EQ(drives->ephemeralMountPoint().size(), 1);
    EXPECT_TRUE(waitUntil([&] { return bin.calls(QStringLiteral("xdg-open")).size() == 2; }));

    // The shared folder, from the server's root.
    open(2);
    ASSERT_EQ(drives->ephemeralMountPoint().size(), 2);
    const QString shared = drives->ephemeralMountPoint().last();
    EXPECT_EQ(readThroughMount(shared + QStringLiteral("/shared.txt")), QByteArray("for everyone\n"));

    WindowsService::cleanEphemeralMountPoint();
    EXPECT_TRUE(mounted().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(mine));
    EXPECT_FALSE(QFileInfo::exists(shared));
}

TEST_F(SshfsMount, WrongPasswordMountsNothing)
{
    account->password = QStringLiteral("not the password");
    open(1);
    EXPECT_TRUE(drives->ephemeralMountPoint().isEmpty());
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("err on openNetworkFolder")));
    EXPECT_TRUE(bin.calls(QStringLiteral("xdg-open")).isEmpty());
    // The folder made for it is gone again.
    EXPECT_TRUE(QDir(drives->mountsDirectory()).isEmpty());
}

#else

TEST(SshfsMount, NeedsTheSimulatedHomeServers)
{
    GTEST_SKIP() << "the simulated home servers with SSH/sftp (tools/devstack/servers, HomeServer) are not part of this build";
}

#endif
