/*
 * Checks how the program decides whether sshfs is present and when it asks the user to install it.
 * On Windows the probe goes from the registry to the program files, then to the sshfs program and
 * last to winget, moving on when a source gives no answer. On Linux it looks for two programs and
 * a device file without running the programs. Both fixtures put a probe with temporary paths on
 * the platform, where SSHFSChecker finds it.
 */
#include "drives_fixture.h"
#include "platform/linux_platform.h"
#include "platform/linux_sshfs_probe.h"
#include "platform/windows_platform.h"
#include "platform/windows_sshfs_probe.h"
#include "utilities/async.h"
#include "services/sshfs_checker.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
const QString registryHit = QStringLiteral(
    "\r\nHKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{3F2E7DA4-8A51-4F4A-9C1B-6B8D0E1F3A21}\r\n"
    "    DisplayName    REG_SZ    SSHFS-Win 2021.1 Beta2 (x64)\r\n\r\nEnd of search: 1 match(es) found.\r\n");
const QString registryMiss = QStringLiteral("\r\nEnd of search: 0 match(es) found.\r\n");
const QString wingetHit = QStringLiteral(
    "Name      Id                  Version          Source\r\n"
    "------------------------------------------------------\r\n"
    "SSHFS-Win SSHFS-Win.SSHFS-Win 3.5.20357        winget\r\n");

class WindowsSshfsCheck : public testing::Test, public DrivesFixture<WindowsPlatform> {
protected:
    WindowsSshfsCheck()
    {
        auto probe = std::make_unique<WindowsSshfsProbe>();
        probe->installedPrograms = {programFiles.filePath(QStringLiteral("SSHFS-Win/bin/sshfs.exe")),
                                    programFiles.filePath(QStringLiteral("SSHFS-Win (x86)/bin/sshfs.exe"))};
        // Far below the 5 seconds that reg sleeps in the slow-registry test, yet above the 0.2
        // seconds of the prompt test.
        probe->registryTimeout = std::chrono::milliseconds(300);
        platform->setSshfs(std::move(probe));
        // Without this a real reg, sshfs or winget on the machine could answer in place of a
        // missing fake.
        isolatePath();
    }
    // Creates an empty file, enough for a probe that looks for presence; its folder has to exist
    // first.
    void install(const QString &relative)
    {
        QDir().mkpath(QFileInfo(programFiles.filePath(relative)).path());
        QFile f(programFiles.filePath(relative));
        f.open(QIODevice::WriteOnly);
    }
    bool installed() { return blockOn(SSHFSChecker::isSSHFSInstalled()); }
    int runs(const char *name) const { return int(bin.calls(QLatin1String(name)).size()); }

    QTemporaryDir programFiles;
};
} // namespace

TEST_F(WindowsSshfsCheck, AnEndedRegistryQueryDecidesAlone)
{
    // The other three sources all speak for an installation, so a false below can come from the
    // registry alone.
    bin.addProgram(QStringLiteral("sshfs"), QStringLiteral("SSHFS version 3.7.3"));
    bin.addProgram(QStringLiteral("winget"), wingetHit);
    install(QStringLiteral("SSHFS-Win/bin/sshfs.exe"));

    bin.addProgram(QStringLiteral("reg"), registryHit);
    EXPECT_TRUE(installed());
    // A query that ended without a match is an answer, not a reason to ask further.
    bin.addProgram(QStringLiteral("reg"), registryMiss);
    EXPECT_FALSE(installed());
    bin.addProgram(QStringLiteral("reg"), QStringLiteral("ERROR: The system was unable to find the specified registry key or value."), 1);
    EXPECT_FALSE(installed());
    bin.addProgram(QStringLiteral("reg"), registryHit, 1); // found text but failed
    EXPECT_FALSE(installed());

    EXPECT_EQ(bin.calls(QStringLiteral("reg")).first(),
              (QStringList{"query", R"(HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall)", "/s", "/f", "SSHFS"}));
    EXPECT_EQ(runs("sshfs"), 0);
    EXPECT_EQ(runs("winget"), 0);
}

TEST_F(WindowsSshfsCheck, SlowRegistryFallsBackToTheProgramFiles)
{
    // Outlasts the 300 ms limit, so the registry gives no answer and the files are looked at.
    bin.addScript(QStringLiteral("reg"), QStringLiteral("sleep 5\n"));
    install(QStringLiteral("SSHFS-Win (x86)/bin/sshfs.exe"));
    EXPECT_TRUE(installed());
    EXPECT_EQ(runs("sshfs"), 0);
}

TEST_F(WindowsSshfsCheck, WithoutRegistryOrFilesTheSshfsProgramDecides)
{
    // There is no reg and no installed file here, which leaves the sshfs program as the first
    // source that can answer.
    bin.addProgram(QStringLiteral("winget"), wingetHit);
    bin.addProgram(QStringLiteral("sshfs"), QStringLiteral("SSHFS version 3.7.3"));
    EXPECT_TRUE(installed());
    EXPECT_EQ(bin.calls(QStringLiteral("sshfs")).first(), QStringList{"--version"});
    // It ran and failed: the package manager is not asked.
    bin.addProgram(QStringLiteral("sshfs"), QString(), 1);
    EXPECT_FALSE(installed());
    EXPECT_EQ(runs("winget"), 0);
}

TEST_F(WindowsSshfsCheck, ThePackageManagerIsTheLastResort)
{
    bin.addProgram(QStringLiteral("winget"), wingetHit);
    EXPECT_TRUE(installed());
    EXPECT_EQ(bin.calls(QStringLiteral("winget")).first(), (QStringList{"list", "SSHFS-Win.SSHFS-Win"}));
    // Exit code 0 is not enough; the output has to list the package.
    bin.addProgram(QStringLiteral("winget"), QStringLiteral("No installed package found matching input criteria."), 0);
    EXPECT_FALSE(installed());
    // Nor is the right text, if winget failed.
    bin.addProgram(QStringLiteral("winget"), wingetHit, 1);
    EXPECT_FALSE(installed());
}

TEST_F(WindowsSshfsCheck, NothingFoundOpensThePrompt)
{
    // No reg, no files, no sshfs, no winget.
    QObject page;
    QList<SshfsInstallPrompt> shown;
    SSHFSChecker::ShowPrompt show = [&shown](const SshfsInstallPrompt &p) { shown << p; };
    EXPECT_TRUE(blockOn(SSHFSChecker::promptInstallSSHFS(&page, show)));
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].title, QStringLiteral("检测到系统组件缺失"));
    EXPECT_EQ(shown[0].content, QStringLiteral("请在 PowerShell 中执行以下指令安装：\n\nwinget install SSHFS-Win.SSHFS-Win\n"));
    // The copied text is the bare command, without the explanation and line breaks of the content.
    EXPECT_EQ(shown[0].copyText, QStringLiteral("winget install SSHFS-Win.SSHFS-Win"));
    EXPECT_EQ(shown[0].copiedNotice, QStringLiteral("Command copied to Clipboard."));
}

TEST_F(WindowsSshfsCheck, NoPromptOncePageIsGoneOrWhenInstalled)
{
    // Ends inside the 300 ms limit with a failure, which means not installed. The prompt would
    // therefore be due, and what holds it back is that the page is gone.
    bin.addScript(QStringLiteral("reg"), QStringLiteral("sleep 0.2\nexit 1\n"));
    int shown = 0;
    SSHFSChecker::ShowPrompt show = [&shown](const SshfsInstallPrompt &) { ++shown; };
    auto *page = new QObject;
    auto task = SSHFSChecker::promptInstallSSHFS(page, show);
    delete page; // the page closes while the check runs
    EXPECT_FALSE(blockOn(std::move(task)));

    // Now the page lives on, but the check finds an installation.
    QObject stays;
    bin.addProgram(QStringLiteral("reg"), registryHit);
    EXPECT_FALSE(blockOn(SSHFSChecker::promptInstallSSHFS(&stays, show)));
    EXPECT_EQ(shown, 0);
}

namespace {
class LinuxSshfsCheck : public testing::Test, public DrivesFixture<LinuxPlatform> {
protected:
    LinuxSshfsCheck()
    {
        auto probe = std::make_unique<LinuxSshfsProbe>();
        // Lets the test supply or withhold the device, whatever the machine has.
        probe->fuseDevice = dev.filePath(QStringLiteral("fuse"));
        platform->setSshfs(std::move(probe));
        isolatePath();
    }
    QTemporaryDir dev;
};
} // namespace

TEST_F(LinuxSshfsCheck, NeedsBothProgramsAndTheFuseDevice)
{
    EXPECT_FALSE(blockOn(SSHFSChecker::isSSHFSInstalled()));
    bin.addProgram(QStringLiteral("sshfs"), QString());
    bin.addProgram(QStringLiteral("fusermount3"), QString());
    EXPECT_FALSE(blockOn(SSHFSChecker::isSSHFSInstalled())); // no /dev/fuse
    // Opening for writing creates the file; a plain one will do in place of a device.
    QFile(dev.filePath(QStringLiteral("fuse"))).open(QIODevice::WriteOnly);
    EXPECT_TRUE(blockOn(SSHFSChecker::isSSHFSInstalled()));
    // With the device and sshfs still in place, the missing fusermount3 decides by itself.
    QFile::remove(QDir(bin.path()).filePath(QStringLiteral("fusermount3")));
    EXPECT_FALSE(blockOn(SSHFSChecker::isSSHFSInstalled()));
    // Presence alone: nothing is run.
    EXPECT_TRUE(bin.calls(QStringLiteral("sshfs")).isEmpty());

    // The text follows the platform: apt-get here, winget in the Windows test.
    const SshfsInstallPrompt prompt = SSHFSChecker::installPrompt();
    EXPECT_EQ(prompt.copyText, QStringLiteral("sudo apt-get install sshfs fuse3"));
    EXPECT_EQ(prompt.content, QStringLiteral("请在终端中执行以下指令安装：\n\nsudo apt-get install sshfs fuse3\n"));
}
