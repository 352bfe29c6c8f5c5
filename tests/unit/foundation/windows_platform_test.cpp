/*
 * Checks the commands that the Windows platform code runs and how it reads their output, without
 * needing Windows. Each test puts fake programs with fixed output into a folder, runs one platform
 * method to its end, and then compares the result and the recorded arguments. The parsing helpers
 * are also called directly for the limits that the fake output does not reach.
 */
#include "fixtures/test_support.h"
#include "platform/windows_platform.h"
#include "utilities/async.h"

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

// The Windows forms run on Linux against fake commands that record their arguments.

TEST(WindowsPlatform, TasklistDecidesByThePidInItsOutput)
{
    FakeProgramDir bin;
    bin.addProgram(QStringLiteral("tasklist"), QStringLiteral(
        "\nImage Name                     PID Session Name        Session#    Mem Usage\n"
        "========================= ======== ================ =========== ============\n"
        "notepad.exe                   4242 Console                    1     12,340 K"));
    WindowsPlatform windows;
    EXPECT_TRUE(blockOn(windows.isProcessRunning(4242)));
    EXPECT_EQ(bin.calls(QStringLiteral("tasklist")).last(), (QStringList{"/FI", "PID eq 4242"}));

    // The real tasklist also ends with success when its filter matches nothing, so the exit code
    // cannot decide; the id has to be found in the text.
    bin.addProgram(QStringLiteral("tasklist"), QStringLiteral("INFO: No tasks are running which match the specified criteria."));
    EXPECT_FALSE(blockOn(windows.isProcessRunning(4242)));
}

TEST(WindowsPlatform, MissingTasklistAnswersFalse)
{
    FakeProgramDir bin;
    // The folder is empty and is the whole search path, so starting the command itself fails; that
    // must count as not running and must not throw.
    qputenv("PATH", QFile::encodeName(bin.path())); // nothing else on PATH
    WindowsPlatform windows;
    EXPECT_FALSE(blockOn(windows.isProcessRunning(1)));
}

TEST(WindowsPlatform, TheRaisingScriptIsOneArgument)
{
    FakeProgramDir bin;
    bin.addProgram(QStringLiteral("powershell"), QString(), 1); // failures are ignored
    WindowsPlatform windows;
    blockOn(windows.bringExistingInstanceToFront(4242));
    const auto calls = bin.calls(QStringLiteral("powershell"));
    ASSERT_EQ(calls.size(), 1);
    // A script that was split at its blanks would arrive as more than two arguments.
    ASSERT_EQ(calls[0].size(), 2);
    EXPECT_EQ(calls[0][0], QStringLiteral("-Command"));
    const QString script = calls[0][1];
    // The process the lock file names, whatever the program is called.
    EXPECT_TRUE(script.contains(QStringLiteral("Get-Process -Id 4242 -ErrorAction SilentlyContinue")));
    EXPECT_FALSE(script.contains(QStringLiteral("-Name")));
    EXPECT_TRUE(script.contains(QStringLiteral("ShowWindow($p.MainWindowHandle, 9)")));
    EXPECT_TRUE(script.contains(QStringLiteral("SetForegroundWindow($p.MainWindowHandle)")));
    // A process without a main window reports a handle of 0, so the script has to test for that
    // before it uses the handle.
    EXPECT_TRUE(script.contains(QStringLiteral("MainWindowHandle -ne 0")));
    // The order matters: SetForegroundWindow does not restore a minimised window, so it has to be
    // shown first.
    EXPECT_TRUE(script.indexOf(QStringLiteral("ShowWindow($p")) < script.indexOf(QStringLiteral("SetForegroundWindow($p")));
}

TEST(WindowsPlatform, DeviceInformationFromTheRegistry)
{
    // The calls have the form "query key /v name", so in the script $2 is the key and $4 the value
    // name. A name it does not know gets an error text and exit code 1.
    FakeProgramDir bin;
    // One fake "reg" answering per value name, the way reg.exe prints.
    bin.addScript(QStringLiteral("reg"), QStringLiteral(
        "case \"$4\" in\n"
        "  DisplayVersion) v='    DisplayVersion    REG_SZ    23H2';;\n"
        "  CurrentBuildNumber) v='    CurrentBuildNumber    REG_SZ    22631';;\n"
        "  ProductName) v='    ProductName    REG_SZ    Windows 10 Pro';;\n"
        "  ProductId) v='    ProductId    REG_SZ    00330-80000-00000-AA123';;\n"
        "  MachineId) v='    MachineId    REG_SZ    {A1B2C3D4-0000-1111-2222-333344445555}';;\n"
        "  *) echo 'ERROR: The system was unable to find the specified registry key or value.' >&2; exit 1;;\n"
        "esac\n"
        "printf '\\r\\nHKEY_LOCAL_MACHINE\\\\%s\\r\\n%s\\r\\n\\r\\n' \"$2\" \"$v\"\n"));
    WindowsPlatform windows;
    const DeviceInfo info = blockOn(windows.deviceInfo());
    EXPECT_EQ(info.displayVersion, QStringLiteral("23H2"));
    // The fake knows no value for a service pack, so the field stays empty while the others are
    // still filled.
    EXPECT_EQ(info.servicePack, QString());
    // The registry text says Windows 10, but build 22631 is above 21999, so the name is corrected.
    EXPECT_EQ(info.productName, QStringLiteral("Windows 11 Pro"));
    EXPECT_EQ(info.productId, QStringLiteral("00330-80000-00000-AA123"));
    EXPECT_EQ(info.deviceId, QStringLiteral("{A1B2C3D4-0000-1111-2222-333344445555}"));
    const auto calls = bin.calls(QStringLiteral("reg"));
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last(), (QStringList{"query", R"(HKLM\SOFTWARE\Microsoft\SQMClient)", "/v", "MachineId"}));
}

TEST(WindowsPlatform, ProductNameOnlyTurnsTo11AboveBuild21999)
{
    // 21999 is the last build that keeps its name and 22000 the first that changes; the edition
    // after the number is left alone.
    EXPECT_EQ(WindowsPlatform::adjustProductName(QStringLiteral("Windows 10 Home"), 21999), QStringLiteral("Windows 10 Home"));
    EXPECT_EQ(WindowsPlatform::adjustProductName(QStringLiteral("Windows 10 Home"), 22000), QStringLiteral("Windows 11 Home"));
    // The value exists but has no data after its type: the result must be empty, not the type name
    // or a stray carriage return.
    EXPECT_EQ(WindowsPlatform::parseRegQueryValue(QStringLiteral("\r\nHKEY\r\n    ProductName    REG_SZ    \r\n"), QStringLiteral("ProductName")), QString());
}
