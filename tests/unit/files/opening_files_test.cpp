// What opening a downloaded file may do: which files run code, the mark
// Windows reads before running one, and names shown without reordering.
#include "platform/zone_mark.h"
#include "utilities/display_name.h"
#include "utilities/runs_code.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Each row is put to both systems. The system is an argument, so both answers are checked on
// whichever machine the test runs. On Windows the name decides: "photo.jpg" with a program's bytes
// is harmless there. On Linux either the name or the first bytes can be enough.
TEST(RunsCode, ByNameAndFirstBytesOnEachSystem)
{
    const QByteArray text = "just some words\n";
    const QByteArray script = "#!/bin/sh\necho hi\n";
    // The literal is split because E is a hex digit: written in one piece, the escape would
    // swallow it as "\x7fE". All four leading bytes count, as the row that stops after "EL" shows.
    const QByteArray elf = QByteArray("\x7f" "ELF\x02\x01\x01", 7);
    // Built from a C string, so it ends before the zero byte and holds three bytes. These bytes
    // alone do not make a file a program on Linux: "old.com" carries them and is still false
    // there.
    const QByteArray mz = "MZ\x90\x00";
    const struct {
        const char *name;
        // May be empty, as for "Tool.appimage", where the name alone has to decide.
        QByteArray head;
        bool onWindows;
        // Not simply the reverse of the Windows column: .exe, .msi, .lnk and .jar count on both
        // systems, while .com and .scr count on Windows only. Names are taken literally here, so
        // "setup.exe." with its trailing dot is no match.
        bool onLinux;
    } cases[] = {
        {"report.pdf", text, false, false},
        {"notes.txt", text, false, false},
        {"README", text, false, false},
        {"", text, false, false},
        {"setup.exe", mz, true, true},
        {"SETUP.EXE", mz, true, true},
        {"tool.msi", mz, true, true},
        {"run.bat", text, true, false},
        {"run.cmd", text, true, false},
        {"old.com", mz, true, false},
        {"saver.scr", mz, true, false},
        {"profile.ps1", text, true, false},
        {"module.psm1", text, true, false},
        {"macro.vbs", text, true, false},
        {"macro.vbe", text, true, false},
        {"app.js", text, true, false},
        {"app.jse", text, true, false},
        {"page.hta", text, true, false},
        {"shortcut.lnk", text, true, true},
        {"site.url", text, true, false},
        {"settings.reg", text, true, false},
        {"old.pif", mz, true, false},
        {"panel.cpl", mz, true, false},
        {"console.msc", text, true, false},
        {"tool.jar", text, true, true},
        {"job.wsf", text, true, false},
        {"job.wsh", text, true, false},
        {"patch.msp", mz, true, false},
        {"app.appref-ms", text, true, false},
        {"app.application", text, true, false},
        {"clock.gadget", text, true, false},
        {"driver.inf", text, true, false},
        {"explorer.scf", text, true, false},
        {"help.chm", text, true, false},
        // Windows drops trailing dots and blanks, and a stream is the same file.
        {"setup.exe.", mz, true, false},
        {"setup.exe . ", mz, true, false},
        {"setup.exe:zone", mz, true, false},
        {"dir\\setup.exe", mz, true, true},
        // Linux: scripts and programs by their first bytes, launchers and shell scripts by name.
        {"notes.txt", script, false, true},
        {"photo.jpg", elf, false, true},
        {"program", elf, false, true},
        {"install.sh", text, false, true},
        {"install.SH", text, false, true},
        {"app.desktop", text, false, true},
        {"Tool-x86_64.AppImage", elf, false, true},
        {"Tool.appimage", QByteArray(), false, true},
        {"almost.txt", "#not a script", false, false},
        {"almost.txt", "\x7f" "EL", false, false},
        {"a.sh.txt", text, false, false},
    };
    for (const auto &c : cases) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(runsCode(name, c.head, OpenerSystem::windows), c.onWindows) << c.name << " on Windows";
        EXPECT_EQ(runsCode(name, c.head, OpenerSystem::linux), c.onLinux) << c.name << " on Linux";
    }
}

// The name says text and the contents say script, so the answer for Linux depends on what was
// really read from disk.
TEST(RunsCode, FirstBytesAreReadFromTheLocalFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("notes.txt"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/usr/bin/env python3\nprint('hi')\n");
    // QFile buffers what is written; closing it puts the bytes on disk before firstBytesOf() opens
    // the same path.
    file.close();
    EXPECT_TRUE(firstBytesOf(path).startsWith("#!"));
    EXPECT_TRUE(runsCode(QStringLiteral("notes.txt"), firstBytesOf(path), OpenerSystem::linux));
    // A missing file gives no bytes and no failure, which leaves runsCode() with just the name to
    // go by.
    EXPECT_TRUE(firstBytesOf(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(ZoneMark, NamesTheInternetZoneAndWhereTheFileCameFrom)
{
    // An empty URL adds no HostUrl line, so the content is the two fixed lines.
    const ZoneMark plain = zoneMarkFor(QStringLiteral("C:/Users/me/Downloads/setup.exe"), QUrl());
    // The expected path has the system's own separators: backslashes on Windows, while elsewhere
    // the replacement changes nothing.
    EXPECT_EQ(plain.streamPath, QStringLiteral("C:/Users/me/Downloads/setup.exe:Zone.Identifier")
                                    .replace(QLatin1Char('/'), QDir::separator()));
    EXPECT_EQ(plain.content, QByteArray("[ZoneTransfer]\r\nZoneId=3\r\n"));

    // A hostile path cannot add a line (say "ZoneId=0"); user and password stay out.
    QUrl source(QStringLiteral("http://127.0.0.1:8000/dir/file?p=/home/a%0D%0AZoneId%3D0.exe"));
    source.setUserInfo(QStringLiteral("user:secret"));
    const ZoneMark marked = zoneMarkFor(QStringLiteral("/tmp/a.exe"), source);
    EXPECT_TRUE(marked.content.startsWith("[ZoneTransfer]\r\nZoneId=3\r\nHostUrl=http://127.0.0.1:8000/dir/file?p="));
    EXPECT_TRUE(marked.content.endsWith("\r\n"));
    // Three lines, each ended by a line feed, split into four parts with the last one empty. A
    // decoded %0D%0A from the path would make a fifth. Splitting at the line feed alone leaves the
    // carriage return on each part.
    const QList<QByteArray> lines = marked.content.split('\n');
    ASSERT_EQ(lines.size(), 4); // three lines and nothing after the last line end
    EXPECT_EQ(lines.at(1), QByteArray("ZoneId=3\r"));
    EXPECT_TRUE(lines.at(2).startsWith("HostUrl="));
    // Looks for a lone carriage return before the forged entry, which the count of line feeds
    // above would not notice.
    EXPECT_FALSE(marked.content.contains('\r' + QByteArray("ZoneId=0")));
    EXPECT_FALSE(marked.content.contains("secret"));
}

TEST(ZoneMark, NothingIsWrittenWhereTheSystemHasNoSuchMark)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the mark is written on Windows";
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.exe"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists before the call, so the false below is not due to a missing file.
    file.close();
    EXPECT_FALSE(markAsDownloaded(path, QUrl(QStringLiteral("http://127.0.0.1:8000/dir/file"))));
    // On such systems a colon is an ordinary character in a file name, so writing the mark anyway
    // would leave a second file beside the download.
    EXPECT_FALSE(QFile::exists(path + QStringLiteral(":Zone.Identifier")));
#endif
}

// Each control from U+202A to U+202E and from U+2066 to U+2069 becomes one replacement character,
// so five in give five out. If U+202E were obeyed, the second name would read "invoiceexe.pdf" on
// screen. U+2029, U+2065 and U+206A lie just outside the two ranges and must come through
// unchanged.
TEST(DisplayName, ReorderingControlsAreShownNotObeyed)
{
    const struct {
        QString name;
        QString shown;
    } cases[] = {
        {QStringLiteral("holiday.jpg"), QStringLiteral("holiday.jpg")},
        {QStringLiteral("invoice\u202Efdp.exe"), QStringLiteral("invoice\uFFFDfdp.exe")},
        {QStringLiteral("\u202A\u202B\u202C\u202D\u202E"), QString(5, QChar::ReplacementCharacter)},
        {QStringLiteral("\u2066a\u2067b\u2068c\u2069"), QStringLiteral("\uFFFDa\uFFFDb\uFFFDc\uFFFD")},
        // Letters of right-to-left scripts and the neighbouring characters stay.
        {QStringLiteral("שלום \u2029\u2065\u206A\u2029"), QStringLiteral("שלום \u2029\u2065\u206A\u2029")},
        {QStringLiteral("照片.png"), QStringLiteral("照片.png")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(displayName(c.name), c.shown) << c.name.toStdString();
}

} // namespace
