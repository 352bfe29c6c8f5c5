/*
 * Turns key presses into terminal input by trying a chain of handlers. A handler that doesn't
 * apply returns false and sends nothing, so the next one can try; one that applies hands the input
 * to the emulator and ends the chain. Named keys go out as libvterm key codes, Ctrl combinations
 * and Alt text as single characters, and the remaining printable text as a string. No state is
 * kept between presses.
 */
#include "terminal/virtual_keyboard.h"

#include "terminal/terminal_emulator.h"

#include <vterm_keycodes.h>

#include <optional>

namespace varnok {

namespace {

int modifiersOf(const TerminalKeyEvent &event)
{
    return (event.shift ? TerminalEmulator::shift : 0) | (event.alt ? TerminalEmulator::alt : 0)
           | (event.ctrl ? TerminalEmulator::ctrl : 0);
}

std::optional<int> vtermKeyOf(int key)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VTERM_KEY_ENTER;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VTERM_KEY_TAB;
    case Qt::Key_Backspace: return VTERM_KEY_BACKSPACE;
    case Qt::Key_Escape: return VTERM_KEY_ESCAPE;
    case Qt::Key_Up: return VTERM_KEY_UP;
    case Qt::Key_Down: return VTERM_KEY_DOWN;
    case Qt::Key_Left: return VTERM_KEY_LEFT;
    case Qt::Key_Right: return VTERM_KEY_RIGHT;
    case Qt::Key_Insert: return VTERM_KEY_INS;
    case Qt::Key_Delete: return VTERM_KEY_DEL;
    case Qt::Key_Home: return VTERM_KEY_HOME;
    case Qt::Key_End: return VTERM_KEY_END;
    case Qt::Key_PageUp: return VTERM_KEY_PAGEUP;
    case Qt::Key_PageDown: return VTERM_KEY_PAGEDOWN;
    default: break;
    }
    // F1 to F12 are consecutive in Qt, so F5 gives 4 + 1 = 5, the number the libvterm macro takes.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12)
        return VTERM_KEY_FUNCTION(key - Qt::Key_F1 + 1);
    // Letters, digits and other unlisted keys have no code here and fall through to the later
    // handlers.
    return std::nullopt;
}

// The character Ctrl turns a key into, as xterm does.
std::optional<char32_t> controlCharOf(int key)
{
    // Qt's letter keys are consecutive, so C gives 2 + 1 = 3, the usual interrupt character.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return char32_t(key - Qt::Key_A + 1);
    switch (key) {
    case Qt::Key_At:
    case Qt::Key_Space:
    case Qt::Key_2: return char32_t(0x00);
    case Qt::Key_BracketLeft:
    case Qt::Key_3: return char32_t(0x1B);
    case Qt::Key_Backslash:
    case Qt::Key_4: return char32_t(0x1C);
    case Qt::Key_BracketRight:
    case Qt::Key_5: return char32_t(0x1D);
    case Qt::Key_AsciiCircum:
    case Qt::Key_6: return char32_t(0x1E);
    case Qt::Key_Underscore:
    case Qt::Key_Slash:
    case Qt::Key_7: return char32_t(0x1F);
    case Qt::Key_Question:
    case Qt::Key_8: return char32_t(0x7F);
    default: return std::nullopt;
    }
}

} // namespace

bool VirtualKeyboard::handle(const TerminalKeyEvent &event, TerminalEmulator &terminal) const
{
    if (keyTable(event, terminal) || controlKeys(event, terminal) || altKeys(event, terminal))
        return true;
    // A Ctrl combination without a control character is reported as unhandled, rather than typed
    // as its plain letter.
    if (event.ctrl || event.text.isEmpty())
        return false;
    // Only printable text: control characters come from the handlers above.
    for (const QChar c : event.text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    terminal.sendText(event.text);
    return true;
}

bool VirtualKeyboard::keyTable(const TerminalKeyEvent &event, TerminalEmulator &terminal)
{
    const std::optional<int> key = vtermKeyOf(event.key);
    if (!key)
        return false;
    int modifiers = modifiersOf(event);
    // Qt reports Shift+Tab as its own key, but libvterm knows only Tab with a modifier. Shift is
    // added even if the event lacks it, or the program would see a plain Tab.
    if (event.key == Qt::Key_Backtab)
        modifiers |= TerminalEmulator::shift;
    terminal.sendKey(*key, modifiers);
    return true;
}

bool VirtualKeyboard::controlKeys(const TerminalKeyEvent &event, TerminalEmulator &terminal)
{
    if (!event.ctrl)
        return false;
    // Shift isn't looked at, so Ctrl+Shift+C sends the same character as Ctrl+C.
    const std::optional<char32_t> ch = controlCharOf(event.key);
    if (!ch)
        return false;
    // Alt with Ctrl: the control character after ESC.
    terminal.sendChar(*ch, event.alt ? TerminalEmulator::alt : TerminalEmulator::noModifier);
    return true;
}

bool VirtualKeyboard::altKeys(const TerminalKeyEvent &event, TerminalEmulator &terminal)
{
    if (!event.alt || event.ctrl || event.text.isEmpty())
        return false;
    // Going through UCS-4 keeps a surrogate pair together, so an emoji is sent as one character
    // with Alt, not as two halves.
    for (char32_t ch : event.text.toUcs4())
        terminal.sendChar(ch, TerminalEmulator::alt);
    return true;
}

} // namespace varnok
