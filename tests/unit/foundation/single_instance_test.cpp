/*
 * Checks the lock file that keeps a second copy of the program from starting, and the Linux
 * process and device queries beside it. The guard reads a process id from the file and asks the
 * platform whether it is running; only a running id means another instance, while a stale or
 * unreadable file is deleted and the start goes on. A fake platform supplies that answer, so most
 * tests need no real process. The guard's folder is a temporary one, made anew for each test.
 */
#include "fixtures/test_support.h"
#include "globals.h"
#include "platform/linux_platform.h"
#include "startup/single_instance_guard.h"
#include "utilities/async.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// The Linux platform with a controllable answer to "is that process running".
class FakePlatform : public LinuxPlatform {
public:
    // Every id the guard asks about, so a test can prove that a check was made, or that none was.
    QList<qint64> asked;
    // Empty by default, so every process counts as ended until a test adds its id.
    QSet<qint64> running;
    QCoro::Task<bool> isProcessRunning(qint64 pid) override
    {
        asked << pid;
        co_return running.contains(pid);
    }
};

void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The marker keeps a file that cannot be opened apart from one that is empty.
QByteArray readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class SingleInstanceTest : public ::testing::Test {
protected:
    // The guard's initialiser uses both this folder and the platform, so they must stay declared
    // before it.
    QTemporaryDir dir;
    FakePlatform platform;
    SingleInstanceGuard guard{platform, dir.path()};
};

} // namespace

TEST_F(SingleInstanceTest, StaleOrBrokenLockFilesAreDeletedAndTheStartGoesOn)
{
    // None of these is a whole number once blanks are trimmed; "12x" in particular must not be
    // read as process 12.
    const QByteArray contents[] = {"letters", "", "  \n", "12x", "-"};
    for (const QByteArray &content : contents) {
        writeText(guard.lockPath(), content);
        EXPECT_FALSE(blockOn(guard.isAnotherInstanceRunning())) << content.constData();
        EXPECT_FALSE(QFile::exists(guard.lockPath())) << content.constData();
    }
    // A well-formed id whose process has ended.
    writeText(guard.lockPath(), " 424242\n");
    EXPECT_FALSE(blockOn(guard.isAnotherInstanceRunning()));
    // The blank and the line break around the number were trimmed before the id was passed on.
    EXPECT_EQ(platform.asked.last(), 424242);
    EXPECT_FALSE(QFile::exists(guard.lockPath()));

    guard.createLockFile();
    EXPECT_EQ(readText(guard.lockPath()), QByteArray::number(QCoreApplication::applicationPid()));
    ASSERT_TRUE(guard.lockFile().has_value());
}

TEST_F(SingleInstanceTest, ALiveIdOfAnyProcessMeansAnotherInstanceAndTheFileStays)
{
    platform.running.insert(777);
    writeText(guard.lockPath(), "777");
    EXPECT_TRUE(blockOn(guard.isAnotherInstanceRunning()));
    EXPECT_EQ(readText(guard.lockPath()), QByteArray("777"));
    // The window to raise is that process's.
    EXPECT_EQ(guard.runningPid(), 777);
}

TEST_F(SingleInstanceTest, NoFileMeansNoInstance)
{
    EXPECT_FALSE(blockOn(guard.isAnotherInstanceRunning()));
    // Without a file there is no id, so the platform must not be asked at all.
    EXPECT_TRUE(platform.asked.isEmpty());
}

TEST_F(SingleInstanceTest, AnUnusableFolderAnswersFalseAndRunsWithoutALock)
{
    QTemporaryDir base;
    const QString blocker = base.filePath(QStringLiteral("file-not-folder"));
    writeText(blocker, "x");
    // No folder can be made below a regular file, whatever rights the test runs with, so this
    // fails for root too, where a folder without write permission would not.
    SingleInstanceGuard broken(platform, blocker + QStringLiteral("/sub"));
    EXPECT_FALSE(blockOn(broken.isAnotherInstanceRunning()));
    broken.createLockFile();
    EXPECT_FALSE(broken.lockFile().has_value());
    broken.cleanupLockFile(); // nothing to do, nothing thrown
}

TEST_F(SingleInstanceTest, TheLockIsNeverWrittenThroughALink)
{
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    writeText(victim, "keep me");
    // Writing through the link would overwrite the victim. The checks below want the link itself
    // replaced by a regular file that holds our id.
    ASSERT_TRUE(QFile::link(victim, guard.lockPath()));
    guard.createLockFile();
    EXPECT_EQ(readText(victim), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(guard.lockPath()).isSymLink());
    EXPECT_EQ(readText(guard.lockPath()), QByteArray::number(QCoreApplication::applicationPid()));
}

TEST_F(SingleInstanceTest, CleanupRemovesOnlyItsOwnFile)
{
    // Supplies the logger whose lines are searched at the end; the fixture has none.
    TestGlobals globals;
    guard.createLockFile();
    ASSERT_TRUE(QFile::exists(guard.lockPath()));
    guard.cleanupLockFile();
    EXPECT_FALSE(QFile::exists(guard.lockPath()));
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("Cleaned up lock file")));
}

TEST(LinuxPlatform, ProcessChecksUseRealProcesses)
{
    LinuxPlatform linux;
    EXPECT_TRUE(blockOn(linux.isProcessRunning(QCoreApplication::applicationPid())));
    QProcess child;
    child.start(QStringLiteral("true"));
    ASSERT_TRUE(child.waitForFinished());
    const qint64 ended = child.processId();
    // Neither 0 nor -1 names a single process: kill() takes 0 as the caller's own group and -1 as
    // everything it may signal, so a bare signal test would call both running.
    EXPECT_FALSE(blockOn(linux.isProcessRunning(0)));
    EXPECT_FALSE(blockOn(linux.isProcessRunning(-1)));
    EXPECT_FALSE(blockOn(linux.isProcessRunning(ended)));
}

TEST(LinuxPlatform, DeviceInformationFromTheSystemFiles)
{
    QTemporaryDir dir;
    // Both keys end in NAME, so the expected product name shows that the whole key is matched; the
    // quotes must be gone from the values.
    writeText(dir.filePath(QStringLiteral("os-release")), "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nVERSION_ID=\"12\"\n");
    writeText(dir.filePath(QStringLiteral("machine-id")), "0123456789abcdef0123456789abcdef\n");
    LinuxPlatform linux;
    linux.osReleasePath = dir.filePath(QStringLiteral("os-release"));
    linux.machineIdPath = dir.filePath(QStringLiteral("machine-id"));
    const DeviceInfo info = blockOn(linux.deviceInfo());
    EXPECT_EQ(info.os, QStringLiteral("linux"));
    EXPECT_EQ(info.displayVersion, QStringLiteral("12"));
    EXPECT_EQ(info.productName, QStringLiteral("Debian GNU/Linux 12 (bookworm)"));
    EXPECT_EQ(info.deviceId, QStringLiteral("0123456789abcdef0123456789abcdef"));
    // The label never carries the id the device key is made from.
    EXPECT_EQ(info.productId.size(), 16);
    // Rules out a label that is simply 16 characters cut from the 32 of the device id.
    EXPECT_FALSE(info.deviceId.contains(info.productId));

    linux.machineIdPath = dir.filePath(QStringLiteral("absent"));
    // An absent file gives an empty id instead of failing the whole query.
    EXPECT_EQ(blockOn(linux.deviceInfo()).deviceId, QString());
}
