/*
 * Drives key events through VirtualKeyboard::handle into a real TerminalEmulator and compares the
 * bytes that its outputReady signal emits. The typed helper does the wiring, so a test only
 * supplies a terminal, an event and the expected bytes.
 */
#include "terminal/terminal_emulator.h"
#include "terminal/virtual_keyboard.h"

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Joins the outputReady chunks emitted while handle runs, so the signal has to fire synchronously.
// The lambda captures the local out by reference, which is why the connection is cut before
// returning: the terminal outlives this call.
QByteArray typed(TerminalEmulator &terminal, const TerminalKeyEvent &event, bool *handled = nullptr)
{
    QByteArray out;
    auto connection = QObject::connect(&terminal, &TerminalEmulator::outputReady, [&](const QByteArray &b) { out += b; });
    VirtualKeyboard keyboard;
    const bool h = keyboard.handle(event, terminal);
    if (handled)
        *handled = h;
    QObject::disconnect(connection);
    return out;
}

TEST(VirtualKeyboard, KeysGoThroughTheTableThenControlThenAltThenText)
{
    // The flags after the text are, as the cases use them, Ctrl, Shift and Alt. Ctrl+Alt+X gives
    // ESC and then 0x18: X is 0x58, and 0x58 & 0x1f is 0x18.
    const struct {
        TerminalKeyEvent event;
        QByteArray expected;
    } cases[] = {
        {{Qt::Key_A, QStringLiteral("a")}, "a"},
        {{Qt::Key_A, QStringLiteral("A"), false, true}, "A"},
        {{Qt::Key_C, QStringLiteral("\x03"), true}, "\x03"},
        {{Qt::Key_D, QString(), true}, "\x04"},
        {{Qt::Key_BracketLeft, QString(), true}, "\x1b"},
        {{Qt::Key_Space, QString(), true}, QByteArray(1, '\0')},
        {{Qt::Key_B, QStringLiteral("b"), false, false, true}, "\x1b" "b"},
        {{Qt::Key_X, QString(), true, false, true}, "\x1b\x18"},
        {{Qt::Key_Return, QStringLiteral("\r")}, "\r"},
        {{Qt::Key_Backspace, QStringLiteral("\x08")}, "\x7f"},
        {{Qt::Key_Tab, QStringLiteral("\t")}, "\t"},
        {{Qt::Key_Backtab, QString(), false, true}, "\x1b[Z"},
        {{Qt::Key_Escape, QStringLiteral("\x1b")}, "\x1b"},
        {{Qt::Key_Up, QString()}, "\x1b[A"},
        {{Qt::Key_Left, QString(), true}, "\x1b[1;5D"},
        {{Qt::Key_Delete, QString()}, "\x1b[3~"},
        {{Qt::Key_PageDown, QString()}, "\x1b[6~"},
        {{Qt::Key_F5, QString()}, "\x1b[15~"},
        {{0, QStringLiteral("中")}, "\xe4\xb8\xad"},
    };
    for (const auto &c : cases) {
        TerminalEmulator terminal(24, 80);
        EXPECT_EQ(typed(terminal, c.event), c.expected) << c.event.key << " " << c.event.text.toStdString();
    }
}

TEST(VirtualKeyboard, ArrowsFollowTheApplicationCursorMode)
{
    TerminalEmulator terminal(24, 80);
    // ESC [ ? 1 h turns on application cursor keys, so Up changes from ESC [ A to ESC O A.
    terminal.write(QStringLiteral("\x1b[?1h"));
    EXPECT_EQ(typed(terminal, {Qt::Key_Up, QString()}), QByteArray("\x1bOA"));
}

TEST(VirtualKeyboard, KeysWithoutInputAreLeftToTheWidget)
{
    TerminalEmulator terminal(24, 80);
    // Starts as true, so a false afterwards must have come from handle.
    bool handled = true;
    EXPECT_TRUE(typed(terminal, {Qt::Key_Shift, QString(), false, true}, &handled).isEmpty());
    EXPECT_FALSE(handled);
    EXPECT_TRUE(typed(terminal, {Qt::Key_F13 + 100, QString(), true}, &handled).isEmpty());
    EXPECT_FALSE(handled);
}

} // namespace
