/*
 * Drives TerminalEmulator with escape sequences and text, then reads back cells, lines, cursor,
 * scrollback and signals. Program output enters through write or writeUtf8; bytes meant for the
 * program, such as mouse reports, pastes and query answers, leave through outputReady, which the
 * sent helper collects. Line numbers start at 0 for the top of the screen and go negative into the
 * scrollback, with -1 the newest line. The last test compares two emulators fed the same bytes in
 * different pieces.
 */
#include "terminal/terminal_emulator.h"

#include <QSignalSpy>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Collects what the terminal emits while the action runs. The lambda holds a reference to the
// local buffer, so the connection must be cut before returning; only output emitted during the
// action itself counts.
QByteArray sent(TerminalEmulator &terminal, const std::function<void()> &action)
{
    QByteArray out;
    auto connection = QObject::connect(&terminal, &TerminalEmulator::outputReady, [&](const QByteArray &b) { out += b; });
    action();
    QObject::disconnect(connection);
    return out;
}

TEST(TerminalEmulator, ColoursAndAttributesReachTheCells)
{
    TerminalEmulator terminal(5, 40);
    terminal.setDefaultColors(0xFFD0D0D0, 0xFF101010);
    // Each letter is followed by a reset, so no attribute can leak into the next cell and each
    // cell tests one setting. The last letter is written after a reset and must be back at the
    // defaults.
    terminal.write(QStringLiteral("\x1b[31mR\x1b[0m\x1b[38;5;208mO\x1b[38;2;1;2;3;48;2;250;251;252mT\x1b[0m"
                                  "\x1b[1mB\x1b[0m\x1b[3mI\x1b[0m\x1b[4mU\x1b[0m\x1b[7mV\x1b[0mn"));
    const TerminalCell red = terminal.cell(0, 0);
    EXPECT_EQ(red.ch, U'R');
    EXPECT_FALSE(red.has(TerminalCell::defaultFg));
    // The mask leaves out the top byte and compares red, green and blue only.
    EXPECT_EQ(red.fg & 0xFFFFFF, 0xE00000u); // libvterm's red
    // Worked out: 208 - 16 = 192 = 5*36 + 2*6 + 0, which are cube steps 5, 2 and 0, or FF, 87 and
    // 00.
    EXPECT_EQ(terminal.cell(0, 1).fg & 0xFFFFFF, 0xFF8700u); // 256-colour 208, as xterm shows it
    const TerminalCell rgb = terminal.cell(0, 2);
    EXPECT_EQ(rgb.fg & 0xFFFFFF, 0x010203u);
    EXPECT_EQ(rgb.bg & 0xFFFFFF, 0xFAFBFCu);
    EXPECT_FALSE(rgb.has(TerminalCell::defaultBg));
    EXPECT_TRUE(terminal.cell(0, 3).has(TerminalCell::bold));
    EXPECT_TRUE(terminal.cell(0, 4).has(TerminalCell::italic));
    EXPECT_TRUE(terminal.cell(0, 5).has(TerminalCell::underline));
    EXPECT_TRUE(terminal.cell(0, 6).has(TerminalCell::reverse));
    const TerminalCell plain = terminal.cell(0, 7);
    // The flags say that the colours are defaults, but fg still carries the actual default colour,
    // so a reader of the cell needs no lookup.
    EXPECT_TRUE(plain.has(TerminalCell::defaultFg) && plain.has(TerminalCell::defaultBg));
    EXPECT_EQ(plain.fg, 0xFFD0D0D0u);
}

TEST(TerminalEmulator, WideCharactersTakeTwoCells)
{
    TerminalEmulator terminal(3, 10);
    terminal.write(QStringLiteral("中文ab"));
    EXPECT_EQ(terminal.cell(0, 0).width, 2);
    // The right half of a wide character is a cell of width 0. The two characters take columns 0
    // to 3, the letters 4 and 5, and the cursor ends at x = 6.
    EXPECT_EQ(terminal.cell(0, 1).width, 0);
    EXPECT_EQ(terminal.cell(0, 2).ch, U'文');
    EXPECT_EQ(terminal.cell(0, 4).ch, U'a');
    EXPECT_EQ(terminal.cursor(), QPoint(6, 0));
    EXPECT_EQ(terminal.lineText(0), QStringLiteral("中文ab"));
    // A wide character that does not fit goes to the next line.
    terminal.write(QStringLiteral("\r\n123456789中"));
    // The digits fill columns 0 to 8 of ten, and one free column is too few for a wide character.
    // Column 9 stays empty and is not part of the line's text.
    EXPECT_EQ(terminal.lineText(1), QStringLiteral("123456789"));
    EXPECT_EQ(terminal.lineText(2), QStringLiteral("中"));
}

TEST(TerminalEmulator, ScrollbackKeepsItsNewestLinesUpToCapacity)
{
    TerminalEmulator terminal(4, 20, 100);
    QString text;
    for (int i = 0; i < 250; ++i)
        text += QStringLiteral("line %1\r\n").arg(i);
    terminal.write(text);
    EXPECT_EQ(terminal.scrollbackSize(), 100);
    EXPECT_EQ(terminal.scrolledTotal(), 247u);
    EXPECT_EQ(terminal.lineText(-1), QStringLiteral("line 246"));
    EXPECT_EQ(terminal.lineText(-100), QStringLiteral("line 147"));
    // Past the oldest kept line the answer is an empty string.
    EXPECT_EQ(terminal.lineText(-101), QString());
    EXPECT_EQ(terminal.lineText(0), QStringLiteral("line 247"));
}

TEST(TerminalEmulator, DefaultScrollbackHoldsTenThousandLines)
{
    TerminalEmulator terminal(24, 80);
    QByteArray text;
    for (int i = 0; i < 12'000; ++i)
        text += "row " + QByteArray::number(i) + "\r\n";
    terminal.writeUtf8(text);
    EXPECT_GE(terminal.scrollbackSize(), 10'000);
    // The screen holds the last 23 rows and an empty one, so line -1 is row 11976 and line -10000
    // is row 1977.
    EXPECT_EQ(terminal.lineText(-10'000), QStringLiteral("row %1").arg(12'000 - 23 - 10'000));
}

TEST(TerminalEmulator, AlternateScreenLeavesTheNormalScreenAndScrollbackAlone)
{
    TerminalEmulator terminal(4, 20);
    terminal.write(QStringLiteral("shell prompt$ "));
    // 1049h switches to the alternate screen; the cursor is then sent home and the screen cleared
    // before the text.
    terminal.write(QStringLiteral("\x1b[?1049h\x1b[H\x1b[2Jfull screen app"));
    EXPECT_TRUE(terminal.altScreen());
    EXPECT_EQ(terminal.lineText(0), QStringLiteral("full screen app"));
    // Eleven lines on four rows scroll seven off the top. On the alternate screen these must
    // vanish rather than enter the scrollback.
    for (int i = 0; i < 10; ++i)
        terminal.write(QStringLiteral("\r\nscrolling"));
    EXPECT_EQ(terminal.scrollbackSize(), 0);
    terminal.write(QStringLiteral("\x1b[?1049l"));
    EXPECT_FALSE(terminal.altScreen());
    // The prompt was written with a trailing space, which lineText leaves out.
    EXPECT_EQ(terminal.lineText(0), QStringLiteral("shell prompt$"));
}

TEST(TerminalEmulator, MouseIsReportedOnlyWhenAProgramAsks)
{
    TerminalEmulator terminal(24, 80);
    EXPECT_TRUE(sent(terminal, [&] { terminal.mouseMove(2, 3, 0); terminal.mouseButton(1, true, 0); }).isEmpty());
    // Mode 1000 asks for button events and 1006 for the report form that starts with "<".
    terminal.write(QStringLiteral("\x1b[?1000h\x1b[?1006h"));
    EXPECT_EQ(terminal.mouseMode(), TerminalEmulator::MouseMode::click);
    const QByteArray report = sent(terminal, [&] {
        // mouseButton takes no position, so the move must come first to set it. In click mode the
        // move itself sends nothing.
        terminal.mouseMove(2, 3, 0);
        terminal.mouseButton(1, true, 0);
        terminal.mouseButton(1, false, 0);
    });
    // Reports count from 1 and put the column first, so row 2, column 3 becomes 4;3. Button 1 is
    // sent as 0, and the final letter is M for a press, m for a release.
    EXPECT_EQ(report, QByteArray("\x1b[<0;4;3M\x1b[<0;4;3m"));
}

TEST(TerminalEmulator, PasteIsBracketedWhenTheProgramTurnedItOn)
{
    TerminalEmulator terminal(24, 80);
    // Line ends go out as a carriage return, the byte the Enter key sends; below, a CR LF pair
    // becomes one and not two.
    EXPECT_EQ(sent(terminal, [&] { terminal.paste(QStringLiteral("ls\nwc")); }), QByteArray("ls\rwc"));
    terminal.write(QStringLiteral("\x1b[?2004h"));
    EXPECT_EQ(sent(terminal, [&] { terminal.paste(QStringLiteral("a\r\nb")); }), QByteArray("\x1b[200~a\rb\x1b[201~"));
}

TEST(TerminalEmulator, APasteCannotEndItsOwnBrackets)
{
    TerminalEmulator terminal(24, 80);
    // Unmarked, the paste goes as it is (the view asks before several lines).
    EXPECT_FALSE(terminal.bracketedPaste());
    terminal.write(QStringLiteral("\x1b[?2004h"));
    // Asking for the state must not send anything to the program.
    EXPECT_EQ(sent(terminal, [&] { EXPECT_TRUE(terminal.bracketedPaste()); }), QByteArray());
    // The end marker inside, in its 7-bit and its C1 form, loses its introducer.
    EXPECT_EQ(sent(terminal, [&] { terminal.paste(QStringLiteral("ls\x1b[201~rm -rf ~\n\u009b" "201~x\tend\x07")); }),
              QByteArray("\x1b[200~ls[201~rm -rf ~\r201~x\tend\x1b[201~"));
    terminal.write(QStringLiteral("\x1b[?2004l"));
    EXPECT_FALSE(terminal.bracketedPaste());
}

TEST(TerminalEmulator, AnswersQueriesOfTheProgram)
{
    TerminalEmulator terminal(24, 80);
    terminal.write(QStringLiteral("abc"));
    // Cursor position report.
    EXPECT_EQ(sent(terminal, [&] { terminal.write(QStringLiteral("\x1b[6n")); }), QByteArray("\x1b[1;4R"));
}

TEST(TerminalEmulator, ClearingKeepsTheOldLinesInTheScrollback)
{
    TerminalEmulator terminal(5, 30);
    terminal.write(QStringLiteral("Connecting...\r\nConnected.\r\n"));
    terminal.clearScreen();
    EXPECT_EQ(terminal.cursor(), QPoint(0, 0));
    EXPECT_EQ(terminal.screenText().trimmed(), QString());
    // Two and not five: the blank rows below the text are not moved into the scrollback. The
    // lookups that follow rely on this count.
    ASSERT_EQ(terminal.scrollbackSize(), 2);
    EXPECT_EQ(terminal.lineText(-2), QStringLiteral("Connecting..."));
    EXPECT_EQ(terminal.lineText(-1), QStringLiteral("Connected."));
}

TEST(TerminalEmulator, ResizeTellsTheNewSizeOnceAndGrowingBringsLinesBack)
{
    TerminalEmulator terminal(3, 20);
    terminal.write(QStringLiteral("a\r\nb\r\nc\r\nd"));
    ASSERT_EQ(terminal.scrollbackSize(), 1);
    // resize takes rows then columns, but the signal carries columns first, then rows. The second,
    // equal resize must stay silent.
    QSignalSpy spy(&terminal, &TerminalEmulator::sizeChanged);
    terminal.resize(4, 30);
    terminal.resize(4, 30);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).toInt(), 30);
    EXPECT_EQ(spy.at(0).at(1).toInt(), 4);
    EXPECT_EQ(terminal.scrollbackSize(), 0);
    // The added row is filled from the scrollback at the top, so "a" returns and the other lines
    // move down by one.
    EXPECT_EQ(terminal.lineText(0), QStringLiteral("a"));
    EXPECT_EQ(terminal.lineText(3), QStringLiteral("d"));
}

TEST(TerminalEmulator, SizeAndColoursSetBeforeTheFirstWriteHoldOnceTheScreenIsMade)
{
    TerminalEmulator terminal(3, 10);
    terminal.setDefaultColors(0xFF111111, 0xFF222222);
    terminal.resize(2, 4);
    // Cells can be read before anything is written, already with the new size and colours.
    EXPECT_EQ(terminal.cell(1, 3).bg, 0xFF222222u);
    EXPECT_TRUE(terminal.cell(1, 3).isBlank());
    terminal.write(QStringLiteral("abcdef"));
    // The width of 4 from the resize applies, not the 10 of the constructor, so the text wraps
    // after "abcd".
    EXPECT_EQ(terminal.screenText(), QStringLiteral("abcd\nef"));
    EXPECT_EQ(terminal.cell(1, 3).bg, 0xFF222222u);
    EXPECT_EQ(terminal.cell(0, 0).fg, 0xFF111111u);
}

TEST(TerminalEmulator, DamageIsSignalledOncePerWrite)
{
    TerminalEmulator terminal(24, 80);
    QSignalSpy spy(&terminal, &TerminalEmulator::damaged);
    QByteArray burst;
    for (int i = 0; i < 500; ++i)
        burst += "x\r\n";
    terminal.writeUtf8(burst);
    // No event loop runs here, so the signal must be emitted before writeUtf8 returns, once for
    // all 500 lines.
    EXPECT_EQ(spy.count(), 1);
}

} // namespace

namespace {

// What a terminal holds, scrollback and screen, cell by cell.
QList<QString> everything(const TerminalEmulator &t)
{
    QList<QString> out;
    // Starts at the oldest scrollback line and ends at the last screen row. Character, both
    // colours and flags go into the text; the cell's width does not.
    for (int line = -t.scrollbackSize(); line < t.rows(); ++line) {
        QString row;
        for (int column = 0; column < t.columns(); ++column) {
            const TerminalCell c = t.cell(line, column);
            row += QStringLiteral("%1/%2/%3/%4;").arg(uint(c.ch)).arg(c.fg, 0, 16).arg(c.bg, 0, 16).arg(c.flags);
        }
        out << row;
    }
    return out;
}

// A burst of plain lines takes a quicker way; the result is the one of
// writing the same bytes a few lines at a time.
TEST(TerminalEmulator, ABurstOfPlainLinesEndsAsIfWrittenLineByLine)
{
    // Line i is "L", its number, a space and a run of one letter that changes from line to line,
    // so a lost, doubled or swapped line shows up in the comparison.
    const auto lines = [](int count, int width, int from) {
        QByteArray text;
        for (int i = 0; i < count; ++i)
            text += QByteArray("L") + QByteArray::number(from + i) + " " + QByteArray(width, char('a' + i % 26)) + "\r\n";
        return text;
    };
    // "before" brings both emulators to the same state, and "burst" is what is written in two
    // ways. In the wrapping case a line has 5 + 75 = 80 characters and takes two rows of 40.
    const struct {
        const char *name;
        QByteArray before;
        QByteArray burst;
    } cases[] = {
        {"short lines, cursor at the bottom", lines(30, 10, 0), lines(500, 20, 100) + "tail"},
        {"lines that wrap", lines(30, 10, 0), lines(300, 75, 100) + "x"},
        {"lines of exactly the width", lines(30, 10, 0), lines(300, 36, 100)},
        {"a coloured pen", lines(30, 10, 0) + "\x1b[1;33;44m", lines(200, 5, 100) + "\x1b[0m"},
        {"cursor at the top", "\x1b[H\x1b[2J", lines(200, 5, 100)},
        {"a split line end", lines(30, 10, 0) + "half", "\n" + lines(200, 5, 100) + "\r"},
        {"empty lines", lines(30, 10, 0), QByteArray().repeated(0) + QByteArray("\r\n").repeated(120) + "end"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both have room for 1000 scrollback lines. The longest case scrolls roughly 630 rows, so
        // nothing is dropped and the whole output is compared.
        TerminalEmulator bulk(12, 40, 1000);
        TerminalEmulator slow(12, 40, 1000);
        bulk.writeUtf8(c.before);
        slow.writeUtf8(c.before);
        // Written whole here and in seven-byte pieces below. A short line has 27 bytes, so the
        // cuts shift from line to line and some part a carriage return from its line feed.
        bulk.writeUtf8(c.burst);
        // Fewer lines per write than the quick way needs.
        for (qsizetype i = 0; i < c.burst.size(); i += 7)
            slow.writeUtf8(c.burst.mid(i, 7));
        EXPECT_EQ(bulk.scrolledTotal(), slow.scrolledTotal());
        EXPECT_EQ(bulk.cursor(), slow.cursor());
        const QList<QString> a = everything(bulk);
        const QList<QString> b = everything(slow);
        // Must stop the test on a mismatch, as the loop indexes both lists by the size of the
        // first.
        ASSERT_EQ(a.size(), b.size());
        for (qsizetype i = 0; i < a.size(); ++i)
            ASSERT_EQ(a[i], b[i]) << "line " << i - bulk.scrollbackSize();
    }
}

} // namespace
