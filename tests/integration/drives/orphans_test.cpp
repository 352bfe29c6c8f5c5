// However the client ends, even killed outright, its overlay agent and its
// sshfs mounts do not outlive it.

#include "fixtures/test_support.h"
#include "platform/mounts_table.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

#include "coordination_server.h"
#include "home_server.h"
#include "fixtures/test_namespaces.h"

namespace {

const QString homeName = QStringLiteral("0a1b2c3d4e5f40718293a4b5c6d7e8f9");
const ServerAccount alice{QStringLiteral("alice"), QStringLiteral("pw-alice-1"), QStringLiteral("user"), homeName};

// Gone, or a zombie (ended, only not yet reaped by its parent).
bool processGone(qint64 pid)
{
    return waitUntil([pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
    }, std::chrono::seconds(10));
}

// Processes whose command line names the folder (sshfs and its helpers).
QList<qint64> processesNaming(const QString &folder)
{
    QList<qint64> pids;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool numeric = false;
        const qint64 pid = it.fileName().toLongLong(&numeric);
        QFile cmdline(it.filePath() + QStringLiteral("/cmdline"));
        if (numeric && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(folder.toUtf8()))
            pids << pid;
    }
    return pids;
}

TEST(Orphans, KillingTheClientEndsItsAgentAndItsMounts)
{
    for (const char *program : {"sshfs", "fusermount3"})
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
            GTEST_SKIP() << program << " is not installed";
    if (!QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "/dev/fuse is missing";
    TestGlobals globals;
    QTemporaryDir serverDir, coordinationDir, data;

    HomeServerConfig config;
    config.id = QStringLiteral("7d1c2b3a-0000-4000-8000-00000000a11e");
    config.hostname = QStringLiteral("orphan-test");
    config.address = QHostAddress::LocalHost;
    config.httpPort = 0;
    config.wsPort = 0;
    config.sshPort = 0;
    config.sshEnabled = true;
    config.accounts = {alice};
    config.stateDir = serverDir.path();
    config.seedDemoContent = false;
    HomeServer home(config);
    ASSERT_TRUE(home.start()) << home.errorString().toStdString();
    if (home.sshPort() == 0)
        GTEST_SKIP() << "the simulated server's SSH could not listen";
    CoordinationConfig coordination;
    coordination.address = QHostAddress::LocalHost;
    coordination.apiPort = 0;
    coordination.controlPort = 0;
    coordination.stateDir = coordinationDir.path();
    CoordinationServer coordinator(coordination);
    ASSERT_TRUE(coordinator.start()) << coordinator.errorString().toStdString();
    const QString key = coordinator.issueKey(QStringLiteral("orphans"));

    QProcess probe;
    probe.setProgram(QStringLiteral(ORPHAN_PROBE));
    probe.setArguments({QStringLiteral("http://127.0.0.1:%1").arg(coordinator.controlPort()), key, QString::number(home.sshPort()),
                        alice.username, alice.password, data.filePath(QStringLiteral("varnok_desk"))});
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe.start();
    QStringList lines;
    ASSERT_TRUE(waitUntil([&] {
        // The agent's own output is relayed too; only the probe's reports count.
        while (probe.canReadLine()) {
            const QString line = QString::fromUtf8(probe.readLine()).trimmed();
            if (line.startsWith(QStringLiteral("agent ")) || line.startsWith(QStringLiteral("mounted ")))
                lines << line;
        }
        return lines.size() >= 2 || probe.state() == QProcess::NotRunning;
    }, std::chrono::seconds(60))) << lines.join(QLatin1Char('|')).toStdString();
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('|')).toStdString();
    const qint64 agent = lines[0].section(QLatin1Char(' '), 1).toLongLong();
    const QString point = lines[1].section(QLatin1Char(' '), 1);
    ASSERT_GT(agent, 0);
    ASSERT_TRUE(MountsTable::read(QStringLiteral("/proc/self/mounts")).isMountPoint(point));
    ASSERT_FALSE(processesNaming(point).isEmpty()) << "sshfs runs for the mount";

    ::kill(pid_t(probe.processId()), SIGKILL);
    ASSERT_TRUE(probe.waitForFinished(10000));
    EXPECT_TRUE(processGone(agent)) << "the agent outlived the client";
    EXPECT_TRUE(waitUntil([&] { return !MountsTable::read(QStringLiteral("/proc/self/mounts")).isMountPoint(point); },
                          std::chrono::seconds(10)))
        << "the mount outlived the client";
    EXPECT_TRUE(waitUntil([&] { return processesNaming(point).isEmpty(); }, std::chrono::seconds(10))) << "sshfs outlived the client";
}

} // namespace
