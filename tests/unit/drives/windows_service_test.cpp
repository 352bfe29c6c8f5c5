/*
 * Checks the drive and share helpers of WindowsService in two ways: by what a call returns, throws
 * or logs, and by the exact argument lists that the fake net, reg, fsutil, cmd, explorer and
 * taskkill recorded. A test first puts its fake programs into bin, then runs the service through
 * blockOn, then reads bin.calls or waits for a log line. Runs which the service starts without
 * waiting for them are polled with waitUntil before their arguments are compared. The list of
 * mounted drives is state shared between calls: mounting fills it and the final clean-up works
 * from it.
 */
#include "drives_fixture.h"
#include "platform/drive_mapper.h"
#include "platform/windows_platform.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "services/windows_service.h"

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

// The Windows form, run on Linux against fake commands that record their
// arguments and print what the real ones print.

namespace {
// This path is also the beginning of the .backup remote in the table below, so a lookup that
// compared only prefixes would mix the two up.
const QString sharePath = QStringLiteral(R"(\\sshfs\0a1b2c@192.168.1.5)");
// The longer form, with a port and folders below the host. It gives the label test several
// backslashes to turn into the registry key's form.
const QString rootPath = QStringLiteral(R"(\\sshfs.r\0a1b2c@127.0.0.1!40022\home\public)");

// The rows differ in what a parser can trip over: one remote on two letters with different
// statuses (W: and X:), a remote that extends another one (V:), a network name wrapped onto the
// next line, a row with a blank status column (Q:), and a mapping that is only disconnected (R:).
// Lines end in CR LF, hence the escapes instead of a raw string.
const QString netUseOutput = QStringLiteral(
    "New connections will be remembered.\r\n"
    "\r\n"
    "\r\n"
    "Status       Local     Remote                    Network\r\n"
    "\r\n"
    "-------------------------------------------------------------------------------\r\n"
    "Unavailable  W:        \\\\sshfs\\0a1b2c@192.168.1.5  SSHFS-Win\r\n"
    "OK           X:        \\\\sshfs\\0a1b2c@192.168.1.5  SSHFS-Win\r\n"
    "OK           V:        \\\\sshfs\\0a1b2c@192.168.1.5\\.backup\r\n"
    "                                                Windows Network\r\n"
    "             Q:        \\\\sshfs.r\\0a1b2c@127.0.0.1!40022\\home\\public\r\n"
    "                                                SSHFS-Win\r\n"
    "Disconnected R:        \\\\nas\\media             Microsoft Windows Network\r\n"
    "The command completed successfully.\r\n");

class WindowsServiceTest : public testing::Test, public DrivesFixture<WindowsPlatform> {
protected:
    // Runs of the (not awaited) reg, each with all its arguments recorded.
    bool regRuns(qsizetype count) const
    {
        // The count must be at least 1, because for 0 an empty record would reach last(). Nine is
        // the full length of the label command, from "add" to "/f", so a record still being
        // written does not count as a run yet.
        const auto calls = bin.calls(QStringLiteral("reg"));
        return calls.size() == count && calls.last().size() == 9;
    }
    // A command interpreter whose "if exist" finds the listed drives.
    void fakeCmdWithDrives(const QString &letters, int exitCode = 0)
    {
        // The second argument reads "if exist Z: echo EXISTS", where the drive letter is character
        // 10, which cut picks out. The case pattern then looks for that letter anywhere in the
        // given list. The %s of printf is no place marker for arg(), so only %1 and %2 are filled
        // in.
        bin.addScript(QStringLiteral("cmd"), QStringLiteral(
            "d=$(printf '%s' \"$2\" | cut -c10)\n"
            "case \"%1\" in *\"$d\"*) echo EXISTS;; esac\n"
            "exit %2\n").arg(letters).arg(exitCode));
    }
};
} // namespace

TEST_F(WindowsServiceTest, HighestFreeLetterFromFsutil)
{
    struct Case {
        QString output;
        std::optional<QString> expected;
    };
    // The search goes down from Z: with C: and Z: in use the answer is Y:. The last case lists D
    // to Z and expects none although A, B and C are absent from it, so letters below D are not
    // handed out.
    const Case cases[] = {
        {QStringLiteral("\r\nDrives: C:\\ Z:\\ \r\n"), QStringLiteral("Y:")},
        {QStringLiteral("\r\nDrives: A:\\ C:\\ D:\\ \r\n"), QStringLiteral("Z:")},
        // Only "X:\" counts as a drive; lower case and a missing backslash do not.
        {QStringLiteral("Drives: C:\\ z:\\ Z: Y:\\"), QStringLiteral("Z:")},
        {QStringLiteral("Drives: C:\\ D:\\ E:\\ F:\\ G:\\ H:\\ I:\\ J:\\ K:\\ L:\\ M:\\ N:\\ O:\\ P:\\ Q:\\ R:\\ S:\\ T:\\ U:\\ V:\\ W:\\ X:\\ Y:\\ "),
         QStringLiteral("Z:")},
        {QStringLiteral("Drives: D:\\ E:\\ F:\\ G:\\ H:\\ I:\\ J:\\ K:\\ L:\\ M:\\ N:\\ O:\\ P:\\ Q:\\ R:\\ S:\\ T:\\ U:\\ V:\\ W:\\ X:\\ Y:\\ Z:\\ "),
         std::nullopt},
    };
    for (const Case &c : cases) {
        // Each pass replaces the fake, so the same call sees a new set of drives.
        bin.addProgram(QStringLiteral("fsutil"), c.output);
        EXPECT_EQ(blockOn(WindowsService::getAvailableMountPoint()), c.expected) << c.output.toStdString();
    }
    EXPECT_EQ(bin.calls(QStringLiteral("fsutil")).first(), (QStringList{"fsinfo", "drives"}));
    // Even the case with no free letter stays with fsutil's answer: a full list is a result, not a
    // failure, and must not start the slower probing.
    EXPECT_TRUE(bin.calls(QStringLiteral("cmd")).isEmpty());
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("No available drive letters")));
}

TEST_F(WindowsServiceTest, FailingFsutilFallsBackToProbingWithTheInterpreter)
{
    // Without administrator rights fsutil refuses.
    bin.addScript(QStringLiteral("fsutil"), QStringLiteral(
        "echo 'Error:  Access is denied.' >&2\n"
        "exit 1\n"));
    // C and Z exist for the interpreter, so the first free letter from the top is Y.
    fakeCmdWithDrives(QStringLiteral("CZ"));
    EXPECT_EQ(blockOn(WindowsService::getAvailableMountPoint()), QStringLiteral("Y:"));
    // Comparing the whole list fixes the order and the end of the search: Z: answers EXISTS, Y:
    // prints nothing and is taken, and X: is not asked any more.
    EXPECT_EQ(bin.calls(QStringLiteral("cmd")), (QList<QStringList>{{"/c", "if exist Z: echo EXISTS"}, {"/c", "if exist Y: echo EXISTS"}}));
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("fsutil command failed: Error:  Access is denied.")));
}

TEST_F(WindowsServiceTest, MissingFsutilAndFailingProbes)
{
    // A program that cannot be started takes another path than one that exits with 1, as the
    // different log line below shows, but both end in the probing.
    isolatePath(); // no fsutil at all
    // A probe that fails moves on to the next letter.
    bin.addScript(QStringLiteral("cmd"), QStringLiteral(
        "case \"$2\" in *Z:*|*Y:*) exit 1;; esac\n"));
    // X: is the first letter whose probe succeeds and prints nothing. Z: and Y: print nothing
    // either, but their exit code 1 keeps silence from being read as "free".
    EXPECT_EQ(blockOn(WindowsService::getAvailableMountPoint()), QStringLiteral("X:"));
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("Error getting available mount point: ")));

    fakeCmdWithDrives(QStringLiteral("DEFGHIJKLMNOPQRSTUVWXYZ"));
    // Called directly, so the result depends on the probes alone and not on how fsutil failed
    // before.
    EXPECT_EQ(blockOn(WindowsService::fallbackGetAvailableMountPoint()), std::nullopt);
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("No available drive letters found")));
}

TEST_F(WindowsServiceTest, MountPassesCredentialsAndRecordsTheDriveWhateverTheOutcome)
{
    // Exit code 2 must not surface as an exception here: the call returns normally and the drive
    // is still recorded.
    bin.addProgram(QStringLiteral("net"), QStringLiteral("System error 67 has occurred."), 2);
    blockOn(WindowsService::mountPathAtPoint(sharePath, QStringLiteral("Z:"), QStringLiteral("s3cret"), QStringLiteral("bob")));
    // Replacing a fake keeps its earlier record, so the comparison below still includes the failed
    // first run.
    bin.addProgram(QStringLiteral("net"), QStringLiteral("The command completed successfully."));
    blockOn(WindowsService::mountPathAtPoint(rootPath, QStringLiteral("Y:"), std::nullopt, QStringLiteral("bob")));
    blockOn(WindowsService::mountPathAtPoint(rootPath, QStringLiteral("X:"), std::nullopt, std::nullopt));

    // Values that are not given leave no empty argument behind: without a password only /user: is
    // passed, and without both just the letter, the path and /Y.
    EXPECT_EQ(bin.calls(QStringLiteral("net")), (QList<QStringList>{
                                                    {"use", "Z:", sharePath, "/user:bob", "s3cret", "/Y"},
                                                    {"use", "Y:", rootPath, "/user:bob", "/Y"},
                                                    {"use", "X:", rootPath, "/Y"},
                                                }));
    // Drives are listed in the order of mounting, and Z: is among them although its net run
    // failed, so the clean-up will try to remove it as well.
    EXPECT_EQ(WindowsService::ephemeralMountPoint(), (QStringList{"Z:", "Y:", "X:"}));
}

TEST_F(WindowsServiceTest, MountRefusesEmptyArgumentsWithoutRunningNet)
{
    // The fake is there only so that an unwanted run would leave a record.
    bin.addProgram(QStringLiteral("net"), QString());
    struct Case {
        QString path, point;
        std::optional<QString> password, user;
        QString message;
    };
    // An absent value and an empty one are different things. A user without a password is
    // accepted, as the mount of Y: in the test before shows, but an empty string for either is
    // refused. In the first case the empty path leaves two blanks before the arrow of the message.
    const Case cases[] = {
        {QString(), QStringLiteral("Z:"), std::nullopt, std::nullopt,
         QStringLiteral("Neither of path and point should be empty, mount point as X:, but found:  -> Z:")},
        {sharePath, QString(), std::nullopt, std::nullopt,
         QStringLiteral("Neither of path and point should be empty, mount point as X:, but found: ") + sharePath + QStringLiteral(" -> ")},
        {sharePath, QStringLiteral("Z:"), QString(), QStringLiteral("bob"),
         QStringLiteral("user and pwd should be both null or non-empty String:, but found: bob - ")},
        // The password itself is never part of the message.
        {sharePath, QStringLiteral("Z:"), QStringLiteral("s3cret"), QString(),
         QStringLiteral("user and pwd should be both null or non-empty String:, but found:  - ***")},
    };
    for (const Case &c : cases) {
        // Only ArgumentError is caught, so an error of another type fails the test, and so does a
        // call that returns.
        try {
            blockOn(WindowsService::mountPathAtPoint(c.path, c.point, c.password, c.user));
            ADD_FAILURE() << "no error for " << c.message.toStdString();
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // The arguments are checked before anything else happens: neither a net run nor an entry in
    // the drive list may remain from a refused call.
    EXPECT_TRUE(bin.calls(QStringLiteral("net")).isEmpty());
    EXPECT_TRUE(WindowsService::ephemeralMountPoint().isEmpty());
}

TEST_F(WindowsServiceTest, LabelGoesToTheMountPointsKeyOfThePath)
{
    bin.addProgram(QStringLiteral("reg"), QStringLiteral("The operation completed successfully."));
    blockOn(WindowsService::setNetLabel(rootPath, QStringLiteral("Home【共享文档】")));
    // Not awaited by setNetLabel.
    ASSERT_TRUE(waitUntil([&] { return regRuns(1); }));
    // Every backslash of the path becomes "#", since a backslash separates keys in the registry:
    // \\sshfs.r\0a1b2c turns into ##sshfs.r#0a1b2c. The label travels as one argument, with its
    // non-ASCII characters intact.
    EXPECT_EQ(bin.calls(QStringLiteral("reg")).first(),
              (QStringList{"add", R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\MountPoints2\##sshfs.r#0a1b2c@127.0.0.1!40022#home#public)",
                           "/v", "_LabelFromReg", "/t", "REG_SZ", "/d", "Home【共享文档】", "/f"}));

    // A failure is logged with reg's own error text.
    bin.addScript(QStringLiteral("reg"), QStringLiteral("echo 'ERROR: Access is denied.' >&2\nexit 1\n"));
    // The call returns without an error even though reg exits with 1. As nobody waits for reg, the
    // log is where its failure shows.
    blockOn(WindowsService::setNetLabel(sharePath, QStringLiteral("Home")));
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("ERROR: Access is denied.")));
}

TEST_F(WindowsServiceTest, LabelWithBlanksOrEmptyIsRefused)
{
    bin.addProgram(QStringLiteral("reg"), QString());
    // A blank, a tab, an empty label and an empty path all lead to the same message. For the empty
    // path it therefore quotes "Home", a label that is fine in itself.
    for (const auto &[path, label] : {std::pair{sharePath, QStringLiteral("My Server")}, std::pair{sharePath, QStringLiteral("a\tb")},
                                      std::pair{sharePath, QString()}, std::pair{QString(), QStringLiteral("Home")}}) {
        try {
            blockOn(WindowsService::setNetLabel(path, label));
            ADD_FAILURE() << "accepted " << label.toStdString();
        } catch (const ArgumentError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("label must not contain white sapce, but found: ") + label);
        }
    }
    // A reg run would not be awaited, so looking at once could miss one that is just starting. The
    // pause gives it time to leave a record.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(bin.calls(QStringLiteral("reg")).isEmpty());
}

TEST_F(WindowsServiceTest, ExistingMappingIsTheOneWithStatusOkOrNone)
{
    bin.addProgram(QStringLiteral("net"), netUseOutput);
    // W: stands first in the table with the same remote, but it is Unavailable, so the search has
    // to go on to X:.
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(sharePath)), QStringLiteral("X:"));
    // This row and the X: row begin with the same text, and the whole remote decides between them.
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(sharePath + QStringLiteral("\\.backup"))), QStringLiteral("V:"));
    // The Q: row has no status at all, which counts like OK.
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(rootPath)), QStringLiteral("Q:"));
    // Only other statuses, or only part of a token: none.
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(QStringLiteral(R"(\\nas\media)"))), std::nullopt);
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(QStringLiteral(R"(\\sshfs\0a1b2c)"))), std::nullopt);
    EXPECT_EQ(bin.calls(QStringLiteral("net")).first(), QStringList{"use"});

    // Status in another case still counts.
    bin.addProgram(QStringLiteral("net"), QStringLiteral("ok           T:        ") + sharePath + QStringLiteral("  SSHFS-Win"));
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(sharePath)), QStringLiteral("T:"));
    // A failing net answers none, whatever it printed.
    bin.addProgram(QStringLiteral("net"), netUseOutput, 2);
    // The same table gave X: above, so the answer none can only come from the exit code.
    EXPECT_EQ(blockOn(WindowsService::getPathMountingPoint(sharePath)), std::nullopt);
}

TEST_F(WindowsServiceTest, ExplorerAndDeleteRunTheirProgramsDirectly)
{
    bin.addProgram(QStringLiteral("explorer"), QString(), 1); // explorer ends with 1 when it hands over
    bin.addProgram(QStringLiteral("net"), QStringLiteral("Z: was deleted successfully."));
    // Explorer's exit code 1 must not be taken for a failure, or opening a drive would throw here.
    blockOn(WindowsService::explorerMountingPoint(QStringLiteral("Z:")));
    blockOn(WindowsService::deleteMountingPoint(QStringLiteral("Z:")));
    EXPECT_EQ(bin.calls(QStringLiteral("explorer")), (QList<QStringList>{{"Z:"}}));
    EXPECT_EQ(bin.calls(QStringLiteral("net")), (QList<QStringList>{{"use", "/delete", "Z:", "/Y"}}));
}

TEST_F(WindowsServiceTest, CleanUpRemovesEveryRecordedDriveAndEndsTheAgent)
{
    bin.addProgram(QStringLiteral("net"), QString());
    bin.addProgram(QStringLiteral("taskkill"), QStringLiteral("SUCCESS: The process \"varnok-net.exe\" with PID 4242 has been terminated."));
    // These two mounts fill the drive list that cleanEphemeralMountPoint goes through later.
    blockOn(WindowsService::mountPathAtPoint(sharePath, QStringLiteral("Z:"), std::nullopt, std::nullopt));
    blockOn(WindowsService::mountPathAtPoint(rootPath, QStringLiteral("Y:"), std::nullopt, std::nullopt));

    // The process is ended by its image name, by force and together with its children. The record
    // is read right after the call, without polling, because the call waits for taskkill.
    WindowsService::cleanTsNetProcess();
    // Blocking: done when it returns.
    EXPECT_EQ(bin.calls(QStringLiteral("taskkill")), (QList<QStringList>{{"/F", "/IM", "varnok-net.exe", "/T"}}));

    WindowsService::cleanEphemeralMountPoint();
    // Started without waiting, and outliving this process.
    EXPECT_TRUE(waitUntil([&] {
        // Two mounts and two deletions make four runs. The deletions run side by side, so their
        // order is left open and only their presence is checked.
        const auto calls = bin.calls(QStringLiteral("net"));
        return calls.size() == 4 && calls.contains(QStringList{"use", "/delete", "Z:", "/Y"})
               && calls.contains(QStringList{"use", "/delete", "Y:", "/Y"});
    }));
}

TEST_F(WindowsServiceTest, AwkwardTextsReachTheProgramsAsSingleArguments)
{
    bin.addProgram(QStringLiteral("net"), QString());
    bin.addProgram(QStringLiteral("explorer"), QString());
    bin.addProgram(QStringLiteral("reg"), QString());
    for (const QString &text : awkwardTexts()) {
        const QString path = QStringLiteral("\\\\sshfs\\") + text;
        blockOn(WindowsService::mountPathAtPoint(path, text, text, text));
        // The user name is joined to "/user:" and must stay in one argument with it, whatever
        // blanks or quotes the text holds.
        EXPECT_EQ(bin.calls(QStringLiteral("net")).last(),
                  (QStringList{"use", text, path, QStringLiteral("/user:") + text, text, "/Y"}));
        blockOn(WindowsService::deleteMountingPoint(text));
        EXPECT_EQ(bin.calls(QStringLiteral("net")).last(), (QStringList{"use", "/delete", text, "/Y"}));
        blockOn(WindowsService::explorerMountingPoint(text));
        EXPECT_EQ(bin.calls(QStringLiteral("explorer")).last(), QStringList{text});
        // setNetLabel refuses labels with white space, so texts with a blank are left out of this
        // part.
        if (!text.contains(QLatin1Char(' '))) {
            // The record of reg grows from text to text, so the wait is for one run more than
            // before and not for a fixed number.
            const int before = bin.calls(QStringLiteral("reg")).size();
            blockOn(WindowsService::setNetLabel(path, text));
            ASSERT_TRUE(waitUntil([&] { return regRuns(before + 1); }));
            // Index 7 is the label: add, key, /v, its name, /t, REG_SZ and /d come before it.
            EXPECT_EQ(bin.calls(QStringLiteral("reg")).last().at(7), text);
        }
    }
}
