/*
 * Runs a libvterm terminal and offers its screen and scrollback as plain cells and its events as
 * Qt signals. Program output enters through writeUtf8; libvterm's callbacks record the cursor,
 * modes, scrollback, reply bytes and dirty flags, and flush turns these into signals. Keys, mouse
 * events and pastes go the other way, as bytes collected in m_pendingOutput and sent by the same
 * flush. ensureScreen makes the terminal on first need; until then m_vt and m_screen are null, and
 * methods that can run earlier check for that.
 */
#include "terminal/terminal_emulator.h"

#include "terminal/libvterm_api.h"
#include "terminal/pasted_text.h"

#include <optional>
#include <stdexcept>

namespace varnok {

namespace {

// Valid once a terminal has made its screen, which opened the library.
const LibVterm &vt()
{
    return *libVterm();
}

// The 256-colour cube and grey ramp as xterm draws them (libvterm's own
// steps differ, and programs pick these indexes for xterm's colours).
std::optional<quint32> xtermColor(const VTermColor &color)
{
    // Indexes 0 to 15 stay with libvterm, because setPaletteColor can change them.
    if (!VTERM_COLOR_IS_INDEXED(&color) || color.indexed.idx < 16)
        return std::nullopt;
    const int index = color.indexed.idx;
    if (index >= 232) {
        // Index 244 gives 8 + 10 * 12 = 128, the grey 0xFF808080.
        const quint32 level = quint32(8 + 10 * (index - 232));
        return 0xFF000000u | level << 16 | level << 8 | level;
    }
    static constexpr quint32 steps[] = {0, 95, 135, 175, 215, 255};
    // Reads the index as three base-6 digits. Index 208 gives cube 192, digits 5, 2 and 0, steps
    // 255, 135 and 0, so 0xFFFF8700.
    const int cube = index - 16;
    return 0xFF000000u | steps[cube / 36] << 16 | steps[(cube / 6) % 6] << 8 | steps[cube % 6];
}

quint32 toRgb(const VTermScreen *screen, VTermColor color)
{
    if (const std::optional<quint32> xterm = xtermColor(color); xterm && !VTERM_COLOR_IS_DEFAULT_FG(&color) && !VTERM_COLOR_IS_DEFAULT_BG(&color))
        return *xterm;
    // Converts in place. The colour was passed by value, so the caller's cell keeps its own form
    // and default flags.
    vt().vterm_screen_convert_color_to_rgb(screen, &color);
    return 0xFF000000u | quint32(color.rgb.red) << 16 | quint32(color.rgb.green) << 8 | quint32(color.rgb.blue);
}

TerminalCell toCell(const VTermScreen *screen, const VTermScreenCell &c)
{
    TerminalCell cell;
    if (c.chars[0] == uint32_t(-1)) {
        // The right half of a wide character.
        cell.ch = 0;
        cell.width = 0;
    } else {
        cell.ch = c.chars[0];
        // One combining mark is kept and further ones are dropped.
        cell.mark = c.chars[0] ? c.chars[1] : 0;
        // Width 0 is reserved for the right half of a wide character, so a normal cell gets at
        // least 1.
        cell.width = quint8(std::clamp(int(c.width), 1, 2));
    }
    cell.fg = toRgb(screen, c.fg);
    cell.bg = toRgb(screen, c.bg);
    // Starts from zero because a fresh TerminalCell has both default-colour flags set.
    quint16 flags = 0;
    if (VTERM_COLOR_IS_DEFAULT_FG(&c.fg))
        flags |= TerminalCell::defaultFg;
    if (VTERM_COLOR_IS_DEFAULT_BG(&c.bg))
        flags |= TerminalCell::defaultBg;
    if (c.attrs.bold)
        flags |= TerminalCell::bold;
    if (c.attrs.italic)
        flags |= TerminalCell::italic;
    if (c.attrs.underline)
        flags |= TerminalCell::underline;
    if (c.attrs.reverse)
        flags |= TerminalCell::reverse;
    if (c.attrs.strike)
        flags |= TerminalCell::strike;
    if (c.attrs.blink)
        flags |= TerminalCell::blink;
    cell.flags = flags;
    return cell;
}

// Turns a stored colour back into libvterm's form for popline. The default flag is added again, so
// that such a cell still counts as using the default colour; a palette index is not restored and
// comes back as fixed RGB.
VTermColor fromRgb(quint32 rgb, bool isDefault, uint8_t defaultFlag)
{
    VTermColor color;
    vterm_color_rgb(&color, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    if (isDefault)
        color.type |= defaultFlag;
    return color;
}

VTermModifier toMod(int modifiers)
{
    // Drops bits other than Shift, Alt and Ctrl before the cast.
    return VTermModifier(modifiers & (VTERM_MOD_SHIFT | VTERM_MOD_ALT | VTERM_MOD_CTRL));
}

} // namespace

// The functions libvterm calls while it handles input or a resize; `user` is the emulator
// registered in ensureScreen. Where there is a result, 1 means handled and 0 not handled. bell
// emits at once, while the others leave their changes for flush to announce.
struct TerminalEmulator::Callbacks {
    static TerminalEmulator &self(void *user) { return *static_cast<TerminalEmulator *>(user); }

    static int damage(VTermRect, void *user)
    {
        self(user).m_dirty = true;
        return 1;
    }
    static int moverect(VTermRect, VTermRect, void *user)
    {
        self(user).m_dirty = true;
        return 1;
    }
    static int movecursor(VTermPos pos, VTermPos, int visible, void *user)
    {
        TerminalEmulator &t = self(user);
        // QPoint takes x first, so the column comes before the row.
        t.m_cursor = QPoint(pos.col, pos.row);
        t.m_cursorVisible = visible;
        t.m_dirty = true;
        return 1;
    }
    static int settermprop(VTermProp prop, VTermValue *value, void *user)
    {
        TerminalEmulator &t = self(user);
        switch (prop) {
        case VTERM_PROP_CURSORVISIBLE:
            t.m_cursorVisible = value->boolean;
            break;
        case VTERM_PROP_ALTSCREEN:
            t.m_altScreen = value->boolean;
            break;
        case VTERM_PROP_MOUSE:
            t.m_mouseMode = MouseMode(std::clamp(value->number, 0, 3));
            break;
        case VTERM_PROP_TITLE:
            t.m_title = QString::fromUtf8(value->string);
            t.m_titleDirty = true;
            break;
        default:
            // Other properties are reported as not handled and do not mark the screen dirty.
            return 0;
        }
        t.m_dirty = true;
        return 1;
    }
    static int bell(void *user)
    {
        emit self(user).bell();
        return 1;
    }
    static int pushline(int columns, const VTermScreenCell *cells, void *user)
    {
        TerminalEmulator &t = self(user);
        ScrollbackBuffer::Line line;
        line.reserve(size_t(columns));
        for (int i = 0; i < columns; ++i)
            line.push_back(toCell(t.m_screen, cells[i]));
        t.m_scrollback.push(std::move(line));
        // Active only while writeManyLines writes its last part: once the counted number of old
        // rows has been pushed, the lines held back follow in order. With 24 rows, 23 old rows go
        // first, then the injected lines, then whatever else scrolls off.
        if (t.m_injectAfter > 0 && --t.m_injectAfter == 0) {
            for (ScrollbackBuffer::Line &injected : t.m_injection)
                t.m_scrollback.push(std::move(injected));
            t.m_injection.clear();
        }
        return 1;
    }
    // Hands the newest scrollback line back when the screen grows. The stored line may be shorter
    // than the row, because push trims blanks, and is then filled with default-coloured cells. If
    // it is longer, the cells beyond `columns` are lost, since the line has already left the
    // scrollback.
    static int popline(int columns, VTermScreenCell *cells, void *user)
    {
        TerminalEmulator &t = self(user);
        std::optional<ScrollbackBuffer::Line> line = t.m_scrollback.pop();
        if (!line)
            return 0;
        for (int i = 0; i < columns; ++i) {
            VTermScreenCell &out = cells[i];
            out = VTermScreenCell{};
            const TerminalCell in = i < int(line->size()) ? (*line)[size_t(i)] : TerminalCell{};
            // Reverses toCell: width 0 becomes the marker for a right half again.
            out.chars[0] = in.width == 0 ? uint32_t(-1) : uint32_t(in.ch);
            out.chars[1] = in.width == 0 ? 0 : uint32_t(in.mark);
            out.width = char(std::max<int>(1, in.width));
            out.attrs.bold = in.has(TerminalCell::bold);
            out.attrs.italic = in.has(TerminalCell::italic);
            out.attrs.underline = in.has(TerminalCell::underline) ? 1 : 0;
            out.attrs.reverse = in.has(TerminalCell::reverse);
            out.attrs.strike = in.has(TerminalCell::strike);
            out.attrs.blink = in.has(TerminalCell::blink);
            const bool blank = i >= int(line->size());
            out.fg = fromRgb(blank ? t.m_foreground : in.fg, blank || in.has(TerminalCell::defaultFg), VTERM_COLOR_DEFAULT_FG);
            out.bg = fromRgb(blank ? t.m_background : in.bg, blank || in.has(TerminalCell::defaultBg), VTERM_COLOR_DEFAULT_BG);
        }
        t.m_dirty = true;
        return 1;
    }
    static void output(const char *bytes, size_t length, void *user)
    {
        // Only collects, so that replies made in pieces leave as one signal. bracketedPaste also
        // depends on this, since it removes its probe bytes before they are sent.
        self(user).m_pendingOutput.append(bytes, qsizetype(length));
    }
};


// Records a size of at least 1 by 1 and makes no terminal yet, so constructing one does not load
// libvterm.
TerminalEmulator::TerminalEmulator(int rows, int columns, int scrollbackLines, QObject *parent)
    : QObject(parent), m_rows(std::max(1, rows)), m_columns(std::max(1, columns)), m_scrollback(scrollbackLines)
{
}

TerminalEmulator::~TerminalEmulator()
{
    if (m_vt)
        vt().vterm_free(m_vt);
}

bool TerminalEmulator::canStart(QString *why)
{
    return libVterm(why) != nullptr;
}

// Makes the terminal once; later calls return at once. Throws when the library cannot be loaded,
// and m_vt then stays null. The current size and default colours are used, so both can be set
// beforehand.
void TerminalEmulator::ensureScreen()
{
    if (m_vt)
        return;
    QString why;
    if (!libVterm(&why))
        throw std::runtime_error("libvterm cannot be loaded: " + why.toStdString());
    m_vt = vt().vterm_new(m_rows, m_columns);
    vt().vterm_set_utf8(m_vt, 1);
    vt().vterm_output_set_callback(m_vt, &Callbacks::output, this);
    m_screen = vt().vterm_obtain_screen(m_vt);
    // Static because libvterm keeps the pointer rather than a copy. The entries follow the order
    // of its struct; the null one is the resize callback, as resize announces the new size itself.
    static const VTermScreenCallbacks screenCallbacks = {
        &Callbacks::damage, &Callbacks::moverect, &Callbacks::movecursor, &Callbacks::settermprop,
        &Callbacks::bell,   nullptr,              &Callbacks::pushline,   &Callbacks::popline,
    };
    vt().vterm_screen_set_callbacks(m_screen, &screenCallbacks, this);
    // Whole-screen damage: the view repaints at frame rate anyway.
    vt().vterm_screen_set_damage_merge(m_screen, VTERM_DAMAGE_SCROLL);
    // Without this, libvterm ignores a program's request for the alternate screen.
    vt().vterm_screen_enable_altscreen(m_screen, 1);
    // Before the reset, which gives the pen and the blank screen these colours.
    applyDefaultColors();
    vt().vterm_screen_reset(m_screen, 1);
    m_dirty = true;
}

// Announces what the callbacks recorded. libvterm's merged damage is released first, because that
// is what may set m_dirty. Each piece of state is reset before its signal goes out, so a slot that
// writes to the terminal again neither repeats the old event nor loses its own.
void TerminalEmulator::flush()
{
    if (m_screen)
        vt().vterm_screen_flush_damage(m_screen);
    if (!m_pendingOutput.isEmpty())
        emit outputReady(std::exchange(m_pendingOutput, QByteArray()));
    if (m_titleDirty) {
        m_titleDirty = false;
        emit titleChanged(m_title);
    }
    if (m_dirty) {
        m_dirty = false;
        emit damaged();
    }
}

void TerminalEmulator::write(const QString &text)
{
    writeUtf8(text.toUtf8());
}

void TerminalEmulator::writeUtf8(QByteArrayView utf8)
{
    // Empty input does not create the terminal.
    if (utf8.isEmpty())
        return;
    ensureScreen();
    // A false answer means that nothing was written yet; true means that all the bytes were
    // handled.
    if (!writeManyLines(utf8))
        vt().vterm_input_write(m_vt, utf8.data(), size_t(utf8.size()));
    flush();
}

// Reads the pen, meaning the colours and attributes the next character would get, and passes it
// through toCell so that injected cells look like those libvterm would have pushed. It holds no
// character; the caller fills that in. Needs an existing terminal.
TerminalCell TerminalEmulator::penCell() const
{
    VTermState *state = vt().vterm_obtain_state(m_vt);
    VTermScreenCell cell{};
    VTermValue value;
    vt().vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &value);
    cell.fg = value.color;
    vt().vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &value);
    cell.bg = value.color;
    vt().vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &value);
    cell.attrs.bold = value.boolean;
    vt().vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &value);
    cell.attrs.underline = value.number ? 1 : 0;
    vt().vterm_state_get_penattr(state, VTERM_ATTR_ITALIC, &value);
    cell.attrs.italic = value.boolean;
    vt().vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &value);
    cell.attrs.reverse = value.boolean;
    vt().vterm_state_get_penattr(state, VTERM_ATTR_STRIKE, &value);
    cell.attrs.strike = value.boolean;
    vt().vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &value);
    cell.attrs.blink = value.boolean;
    cell.width = 1;
    return toCell(m_screen, cell);
}

// libvterm moves the whole screen for every line that scrolls. A flood of
// plain lines (printable ASCII ended by CR LF, the cursor at the bottom)
// would spend most of its time there, so the lines that would only pass
// through the screen go straight to the scrollback, in the place libvterm
// would have put them, and only the last screenful is written.
bool TerminalEmulator::writeManyLines(QByteArrayView bytes)
{
    // The alternate screen does not feed the scrollback, and a single row leaves none above the
    // cursor to work with.
    if (m_altScreen || m_rows < 2)
        return false;
    qsizetype lineEnds = 0;
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        const auto c = uchar(bytes[i]);
        if (c == '\r') {
            // A CR as the very last byte is accepted, since its LF may come with the next write.
            // That write then starts with a bare LF and takes the ordinary path.
            if (i + 1 < n && bytes[i + 1] != '\n')
                return false;
        } else if (c == '\n') {
            if (i == 0 || bytes[i - 1] != '\r')
                return false;
            ++lineEnds;
        } else if (c < 0x20 || c >= 0x7F) {
            // Escape sequences, tabs and non-ASCII bytes rule the shortcut out, because the rows a
            // line takes could no longer be worked out from its length.
            return false;
        }
    }
    if (lineEnds < 2 * qsizetype(m_rows))
        return false;
    // The line under way ends as usual.
    const qsizetype firstEnd = bytes.indexOf('\n') + 1;
    vt().vterm_input_write(m_vt, bytes.data(), size_t(firstEnd));
    const QByteArrayView rest = bytes.sliced(firstEnd);
    VTermPos cursor;
    vt().vterm_state_get_cursorpos(vt().vterm_obtain_state(m_vt), &cursor);
    // Only from column 0 of the last row does each further row scroll exactly one line off.
    // Elsewhere the rest goes the ordinary way, and the answer is still true because part of the
    // input has already been written.
    if (cursor.row != m_rows - 1 || cursor.col != 0) {
        vt().vterm_input_write(m_vt, rest.data(), size_t(rest.size()));
        return true;
    }
    std::vector<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == '\n') {
            // Ends before the CR, which the check above guarantees. Bytes after the last LF form
            // no entry here but stay in the suffix written below.
            lines.push_back(rest.sliced(start, i - 1 - start));
            start = i + 1;
        }
    }
    // Rows a line takes once wrapped, at least one: at 80 columns, 200 characters take (200 + 79)
    // / 80 = 3 rows and 80 characters take 1.
    const auto rowsOf = [this](const QByteArrayView &line) { return std::max<qsizetype>(1, (line.size() + m_columns - 1) / m_columns); };
    // The suffix that fills the screen but its last row is written; what comes before it is pushed.
    qsizetype suffixRows = 0;
    qsizetype first = qsizetype(lines.size());
    while (first > 0 && suffixRows < m_rows - 1)
        suffixRows += rowsOf(lines[size_t(--first)]);
    if (first == 0 || suffixRows < m_rows - 1) {
        vt().vterm_input_write(m_vt, rest.data(), size_t(rest.size()));
        return true;
    }
    // The skipped lines hold no escape sequences, so one pen serves for all their cells.
    const TerminalCell pen = penCell();
    m_injection.clear();
    for (qsizetype l = 0; l < first; ++l) {
        const QByteArrayView line = lines[size_t(l)];
        // The from == 0 test lets an empty line through once, so it still takes one row in the
        // scrollback.
        for (qsizetype from = 0; from == 0 || from < line.size(); from += m_columns) {
            ScrollbackBuffer::Line cells;
            const QByteArrayView piece = line.sliced(from, std::min<qsizetype>(m_columns, line.size() - from));
            cells.reserve(size_t(piece.size()));
            for (const char c : piece) {
                TerminalCell cell = pen;
                cell.ch = char32_t(uchar(c));
                cells.push_back(cell);
            }
            m_injection.push_back(std::move(cells));
        }
    }
    // The screen's rows above the cursor go first, as libvterm pushes them while the suffix is written.
    m_injectAfter = m_rows - 1;
    // The entries are views into rest, so the pointer difference is the offset of the first line
    // to write.
    const QByteArrayView suffix = rest.sliced(lines[size_t(first)].data() - rest.data());
    vt().vterm_input_write(m_vt, suffix.data(), size_t(suffix.size()));
    // Ends the countdown before any later write. pushline normally has emptied m_injection by now;
    // if fewer rows scrolled off than counted on, the held-back lines are pushed here and not
    // lost.
    m_injectAfter = 0;
    for (ScrollbackBuffer::Line &left : m_injection)
        m_scrollback.push(std::move(left));
    m_injection.clear();
    m_dirty = true;
    return true;
}

// An unchanged size does nothing and emits nothing. Before the terminal exists only the numbers
// are kept, for ensureScreen to use. sizeChanged comes after flush and passes columns first.
void TerminalEmulator::resize(int rows, int columns)
{
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    if (rows == m_rows && columns == m_columns)
        return;
    m_rows = rows;
    m_columns = columns;
    if (m_vt)
        vt().vterm_set_size(m_vt, rows, columns);
    m_dirty = true;
    flush();
    emit sizeChanged(columns, rows);
}

void TerminalEmulator::setDefaultColors(quint32 foreground, quint32 background)
{
    m_foreground = foreground;
    m_background = background;
    // Without a screen yet, they are applied when it is made.
    if (m_vt)
        applyDefaultColors();
    m_dirty = true;
    flush();
}

// Needs m_vt. Called when the terminal is made and whenever setDefaultColors changes the pair
// afterwards.
void TerminalEmulator::applyDefaultColors()
{
    VTermColor fg;
    VTermColor bg;
    vterm_color_rgb(&fg, uint8_t(m_foreground >> 16), uint8_t(m_foreground >> 8), uint8_t(m_foreground));
    vterm_color_rgb(&bg, uint8_t(m_background >> 16), uint8_t(m_background >> 8), uint8_t(m_background));
    vt().vterm_state_set_default_colors(vt().vterm_obtain_state(m_vt), &fg, &bg);
}

void TerminalEmulator::setPaletteColor(int index, quint32 rgb)
{
    // Higher indexes are computed by xtermColor and would not follow the palette.
    if (index < 0 || index > 15)
        return;
    ensureScreen();
    VTermColor color;
    vterm_color_rgb(&color, uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb));
    vt().vterm_state_set_palette_color(vt().vterm_obtain_state(m_vt), index, &color);
    // Only marked: damaged goes out with the next flush, so setting several colours in a row
    // causes one repaint.
    m_dirty = true;
}

void TerminalEmulator::clearScreen()
{
    ensureScreen();
    // Saves the visible rows in the scrollback before they are wiped, down to the last row with
    // text. Blank rows above that one are kept, and on the alternate screen nothing is saved.
    if (!m_altScreen) {
        int last = m_rows - 1;
        while (last >= 0 && lineText(last).isEmpty())
            --last;
        for (int row = 0; row <= last; ++row) {
            ScrollbackBuffer::Line line;
            for (int column = 0; column < m_columns; ++column)
                line.push_back(cell(row, column));
            m_scrollback.push(std::move(line));
        }
    }
    // ESC [ H moves the cursor home and ESC [ 2 J clears the screen; the terminating zero of the
    // string is not sent.
    static const char clear[] = "\x1b[H\x1b[2J";
    vt().vterm_input_write(m_vt, clear, sizeof clear - 1);
    m_dirty = true;
    flush();
}

// Rows from 0 are the screen, and negative ones go up into the scrollback. With 100 kept lines, -1
// is index 99, -100 is index 0, and -101 gives an empty cell, as does any position outside the
// screen's columns or below its last row.
TerminalCell TerminalEmulator::cell(int line, int column) const
{
    if (column < 0 || column >= m_columns || line >= m_rows)
        return {};
    if (line < 0) {
        const int index = m_scrollback.size() + line;
        if (index < 0)
            return {};
        const ScrollbackBuffer::Line &l = m_scrollback.line(index);
        // push cut these trailing blanks off, so they are made up in the current default colours.
        if (column >= int(l.size())) {
            TerminalCell blank;
            blank.fg = m_foreground;
            blank.bg = m_background;
            return blank;
        }
        return l[size_t(column)];
    }
    if (!m_screen) {
        TerminalCell blank;
        blank.fg = m_foreground;
        blank.bg = m_background;
        return blank;
    }
    VTermScreenCell c;
    if (!vt().vterm_screen_get_cell(m_screen, VTermPos{line, column}, &c))
        return {};
    return toCell(m_screen, c);
}

// `to` is exclusive, and a negative or too large value means the end of the row. Columns are
// cells, not characters: a wide character takes two, and its right half is skipped.
QString TerminalEmulator::lineText(int line, int from, int to) const
{
    if (to < 0 || to > m_columns)
        to = m_columns;
    QString text;
    for (int column = std::max(0, from); column < to; ++column) {
        const TerminalCell c = cell(line, column);
        if (c.width == 0)
            continue;
        if (c.ch == 0) {
            text += QLatin1Char(' ');
            continue;
        }
        text += QString::fromUcs4(&c.ch, 1);
        if (c.mark)
            text += QString::fromUcs4(&c.mark, 1);
    }
    // A blank row therefore gives an empty string, which clearScreen uses to find the last row
    // with text.
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

QString TerminalEmulator::screenText() const
{
    QStringList lines;
    for (int row = 0; row < m_rows; ++row)
        lines << lineText(row);
    return lines.join(QLatin1Char('\n'));
}

void TerminalEmulator::sendKey(int vtermKey, int modifiers)
{
    ensureScreen();
    vt().vterm_keyboard_key(m_vt, VTermKey(vtermKey), toMod(modifiers));
    flush();
}

void TerminalEmulator::sendChar(char32_t ch, int modifiers)
{
    ensureScreen();
    vt().vterm_keyboard_unichar(m_vt, uint32_t(ch), toMod(modifiers));
    flush();
}

void TerminalEmulator::sendText(const QString &text)
{
    ensureScreen();
    // Goes by whole code points, so a character outside the basic plane is sent once and not as
    // two surrogates.
    for (char32_t ch : text.toUcs4())
        vt().vterm_keyboard_unichar(m_vt, uint32_t(ch), VTERM_MOD_NONE);
    flush();
}

bool TerminalEmulator::bracketedPaste()
{
    ensureScreen();
    // libvterm keeps the mode to itself: its paste start says nothing unless the mode is on.
    const qsizetype before = m_pendingOutput.size();
    vt().vterm_keyboard_start_paste(m_vt);
    vt().vterm_keyboard_end_paste(m_vt);
    // Bytes from the start or end mark show that the mode is on. They are then cut off again, so
    // the program does not receive them, while output that was already pending stays.
    const bool on = m_pendingOutput.size() > before;
    m_pendingOutput.truncate(before);
    return on;
}

// Builds the paste in m_pendingOutput as start mark, text, end mark. The order holds because
// nothing is flushed in between. The start mark also serves as the test for the mode, as in
// bracketedPaste, but here it is kept.
void TerminalEmulator::paste(const QString &text)
{
    ensureScreen();
    const qsizetype before = m_pendingOutput.size();
    vt().vterm_keyboard_start_paste(m_vt);
    const bool bracketed = m_pendingOutput.size() > before;
    // Inside the brackets nothing may end them early.
    QString normalized = bracketed ? PastedText::forBracketedPaste(text) : text;
    // Line ends go as the Enter key sends them.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\r")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
    m_pendingOutput += normalized.toUtf8();
    vt().vterm_keyboard_end_paste(m_vt);
    flush();
}

void TerminalEmulator::mouseMove(int row, int column, int modifiers)
{
    // Nothing is reported, nor remembered, unless a program asked for the mouse.
    if (m_mouseMode == MouseMode::none)
        return;
    vt().vterm_mouse_move(m_vt, row, column, toMod(modifiers));
    flush();
}

void TerminalEmulator::mouseButton(int button, bool pressed, int modifiers)
{
    // A mode other than none is set by settermprop, which libvterm calls, so the terminal exists
    // here without ensureScreen.
    if (m_mouseMode == MouseMode::none)
        return;
    vt().vterm_mouse_button(m_vt, button, pressed, toMod(modifiers));
    flush();
}

} // namespace varnok
