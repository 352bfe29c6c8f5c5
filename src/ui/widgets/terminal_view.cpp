/*
 * Shows a terminal emulator and feeds keys, text, mouse and wheel back to it. Output arrives as
 * damage, which marks the view dirty; a single-shot timer then updates the scroll bar and repaints
 * through TerminalLinePainter. The scroll position m_offset is the number of lines the view stands
 * above the live screen. Selection ends are kept as line numbers counted from the total scrolled,
 * so they stay with their text as output moves it. Mouse events go to the program in the terminal
 * if it asks for them, otherwise to selection, paste and scrolling here.
 */
#include "widgets/terminal_view.h"

#include "widgets/terminal_line_painter.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "terminal/terminal_emulator.h"
#include "terminal/virtual_keyboard.h"

#include <vterm_keycodes.h>

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include <cmath>

namespace varnok::ui {

namespace {

// Numbers a button for the terminal. 0 marks one that is not reported, and such a press is handled
// by the view itself.
int mouseButtonNumber(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton: return 1;
    case Qt::MiddleButton: return 2;
    case Qt::RightButton: return 3;
    default: return 0;
    }
}

int terminalModifiers(Qt::KeyboardModifiers modifiers)
{
    return (modifiers & Qt::ShiftModifier ? TerminalEmulator::shift : 0)
           | (modifiers & Qt::AltModifier ? TerminalEmulator::alt : 0)
           | (modifiers & Qt::ControlModifier ? TerminalEmulator::ctrl : 0);
}

} // namespace

TerminalView::TerminalView(TerminalEmulator *terminal, VirtualKeyboard *keyboard, QWidget *parent)
    : QWidget(parent), m_terminal(terminal), m_keyboard(keyboard)
{
    setObjectName(QStringLiteral("terminalView"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the widget before painting, so paintEvent has to fill all of it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_InputMethodEnabled);
    setCursor(Qt::IBeamCursor);
    // Programs in the move mode want the pointer's position with no button held, which Qt delivers
    // only with tracking on.
    setMouseTracking(true);

    m_scrollBar = new QScrollBar(Qt::Vertical, this);
    m_scrollBar->setObjectName(QStringLiteral("terminalScrollBar"));
    m_scrollBar->setCursor(Qt::ArrowCursor);
    const AsTheme &theme = AsTheme::light();
    m_scrollBar->setStyleSheet(QStringLiteral("QScrollBar:vertical { background: %1; width: 10px; margin: 2px 2px 2px 0; }"
                                              "QScrollBar::handle:vertical { background: %2; border-radius: 3px; min-height: 32px; }"
                                              "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                              "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                                   .arg(theme.termBackground.name(), AsTheme::withAlpha(theme.termForeground, 70).name(QColor::HexArgb)));
    // Changes made by syncScrollBar itself come through here too and are dropped by the flag. The
    // bar counts from the oldest line, the offset from the newest, hence the subtraction.
    connect(m_scrollBar, &QScrollBar::valueChanged, this, [this](int value) {
        if (m_syncingScrollBar || !m_terminal)
            return;
        setScrollOffset(m_terminal->scrollbackSize() - value);
    });

    // One paint per frame at most, whatever the output's pace.
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, &TerminalView::frame);
    if (m_terminal) {
        for (int i = 0; i < theme.termPalette.size(); ++i)
            m_terminal->setPaletteColor(i, theme.termPalette[i].rgba());
        m_terminal->setDefaultColors(theme.termForeground.rgba(), theme.termBackground.rgba());
        m_seenScrolled = m_terminal->scrolledTotal();
        connect(m_terminal, &TerminalEmulator::damaged, this, &TerminalView::onDamaged);
    }
    // Comes last because it also fits the terminal to the widget, which needs the scroll bar to
    // exist.
    updateFont();
}

void TerminalView::setPadding(int padding)
{
    m_padding = std::max(0, padding);
    fitToSize();
    update();
}

void TerminalView::setFontPixelSize(int pixelSize)
{
    // Clamping before the comparison makes a step past either limit a no-op: 49 becomes 48, equals
    // the current size, and nothing is resized.
    pixelSize = std::clamp(pixelSize, 6, 48);
    if (pixelSize == m_fontPixelSize)
        return;
    m_fontPixelSize = pixelSize;
    updateFont();
}

void TerminalView::updateFont()
{
    // The sans CJK family's mono face draws Chinese at exactly two cells.
    m_font = QFont();
    m_font.setFamilies({QStringLiteral("Sarasa Mono SC"), QStringLiteral("sarasa-mono-sc"), QStringLiteral("Noto Sans Mono CJK SC"),
                        QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    m_font.setStyleHint(QFont::Monospace);
    m_font.setFixedPitch(true);
    m_font.setPixelSize(m_fontPixelSize);
    m_font.setKerning(false);
    const QFontMetricsF metrics(m_font);
    // The height is rounded up to whole units, while the width keeps its fraction; the line
    // painter snaps column edges to device pixels when it draws.
    m_cell = QSizeF(metrics.horizontalAdvance(QLatin1Char('M')), std::ceil(metrics.height()));
    m_ascent = metrics.ascent();
    fitToSize();
    update();
}

// The scroll bar's strip is left out even when there is nothing to scroll, so the column count
// does not jump once scrollback appears.
QRectF TerminalView::textArea() const
{
    const int bar = m_scrollBar->sizeHint().width();
    return QRectF(m_padding, m_padding, std::max(0, width() - 2 * m_padding - bar), std::max(0, height() - 2 * m_padding));
}

void TerminalView::fitToSize()
{
    const int bar = m_scrollBar->sizeHint().width();
    m_scrollBar->setGeometry(width() - bar, 0, bar, height());
    if (!m_terminal || width() <= 0 || height() <= 0)
        return;
    const QRectF area = textArea();
    // Partial cells are dropped: an area of 774 with cells 8.4 wide holds 92 columns. The lower
    // bounds keep the grid usable when the padding eats up the whole widget.
    const int columns = std::max(2, int(area.width() / m_cell.width()));
    const int rows = std::max(1, int(area.height() / m_cell.height()));
    // The emulator tells its size change (and the page the remote pty).
    m_terminal->resize(rows, columns);
    // A new size can change the row count and the scrollback, and with them the bar's range and
    // the valid offsets.
    syncScrollBar();
}

void TerminalView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitToSize();
}

void TerminalView::onDamaged()
{
    if (!m_terminal)
        return;
    // A view scrolled back stays on the lines it shows while new ones arrive.
    const quint64 scrolled = m_terminal->scrolledTotal();
    // At an offset of 10, three new lines make it 13, so the same text stays in view until the
    // scrollback's size caps it. An offset of 0 keeps following the output.
    if (m_offset > 0 && scrolled > m_seenScrolled)
        m_offset = std::min(m_terminal->scrollbackSize(), m_offset + int(scrolled - m_seenScrolled));
    m_seenScrolled = scrolled;
    m_dirty = true;
    // A running timer is not restarted, so steady output cannot keep putting the paint off. At 60
    // Hz the wait is 16 ms; a rate of 1 or less counts as 60, and the wait is at least 4 ms.
    if (!m_frameTimer.isActive()) {
        const qreal rate = screen() ? screen()->refreshRate() : 60.0;
        m_frameTimer.start(std::max(4, int(1000.0 / (rate > 1 ? rate : 60.0))));
    }
}

void TerminalView::frame()
{
    if (!m_dirty)
        return;
    m_dirty = false;
    syncScrollBar();
    update();
}

// Brings offset and scroll bar in line with the terminal. The alternate screen is treated as
// having no scrollback, so the offset drops to 0 there and the view is at the bottom when the
// normal screen returns.
void TerminalView::syncScrollBar()
{
    if (!m_terminal)
        return;
    const int size = m_terminal->altScreen() ? 0 : m_terminal->scrollbackSize();
    if (m_terminal->altScreen())
        m_offset = 0;
    m_offset = std::clamp(m_offset, 0, size);
    // setRange and setValue can both emit valueChanged, and the half-updated values in between
    // must not be taken for the user's scrolling.
    m_syncingScrollBar = true;
    m_scrollBar->setRange(0, size);
    m_scrollBar->setPageStep(m_terminal->rows());
    m_scrollBar->setSingleStep(1);
    // With 1000 lines of scrollback and an offset of 30 the bar stands at 970; the bottom is
    // offset 0.
    m_scrollBar->setValue(size - m_offset);
    m_syncingScrollBar = false;
}

void TerminalView::setScrollOffset(int offset)
{
    if (!m_terminal)
        return;
    const int size = m_terminal->altScreen() ? 0 : m_terminal->scrollbackSize();
    offset = std::clamp(offset, 0, size);
    if (offset == m_offset)
        return;
    m_offset = offset;
    syncScrollBar();
    update();
}

void TerminalView::scrollBy(int lines)
{
    setScrollOffset(m_offset + lines);
}

QPoint TerminalView::cellAt(QPointF position) const
{
    const QRectF area = textArea();
    const int columns = m_terminal ? m_terminal->columns() : 1;
    const int rows = m_terminal ? m_terminal->rows() : 1;
    // Positions in the padding or outside the widget, as during a drag, fall on the nearest edge
    // cell.
    const int column = std::clamp(int((position.x() - area.left()) / m_cell.width()), 0, columns - 1);
    const int row = std::clamp(int((position.y() - area.top()) / m_cell.height()), 0, rows - 1);
    return {column, row};
}

// Gives a selection end: a lasting line number and a boundary between cells, from 0 to the column
// count. Callers have to make sure that there is a terminal.
TerminalView::Spot TerminalView::spotAt(QPointF position) const
{
    const QPoint cell = cellAt(position);
    const QRectF area = textArea();
    // Past the middle of a cell, the selection takes it.
    const qreal x = (position.x() - area.left()) / m_cell.width();
    // Rounding picks the nearer boundary: 2.4 cells gives 2, so cell 2 is still ahead of it, and
    // 2.6 gives 3.
    int column = std::clamp(int(std::lround(x)), 0, m_terminal->columns());
    return {qint64(m_terminal->scrolledTotal()) + cell.y() - m_offset, column};
}

// The start is included and the end is not: boundaries 2 and 5 on one line take cells 2, 3 and 4.
// The anchor may lie after the end when the drag went backwards, so both are sorted first.
bool TerminalView::isSelected(qint64 line, int column) const
{
    if (!m_hasSelection)
        return false;
    const Spot from = std::min(m_anchor, m_end);
    const Spot to = std::max(m_anchor, m_end);
    const Spot here{line, column};
    return here >= from && here < to;
}

QString TerminalView::selectedText() const
{
    if (!m_hasSelection || !m_terminal)
        return {};
    const Spot from = std::min(m_anchor, m_end);
    const Spot to = std::max(m_anchor, m_end);
    const qint64 base = qint64(m_terminal->scrolledTotal());
    QStringList lines;
    for (qint64 lasting = from.line; lasting <= to.line; ++lasting) {
        const int line = int(lasting - base);
        // Lines that have since dropped out of the scrollback are skipped, so the result can be
        // shorter than what was marked.
        if (line < -m_terminal->scrollbackSize() || line >= m_terminal->rows())
            continue;
        // The first line begins at its column and the last stops at its own; a selection within
        // one line uses both.
        const int start = lasting == from.line ? from.column : 0;
        const int end = lasting == to.line ? to.column : -1;
        lines << m_terminal->lineText(line, start, end);
    }
    return lines.join(QLatin1Char('\n'));
}

void TerminalView::selectAll()
{
    if (!m_terminal)
        return;
    const qint64 base = qint64(m_terminal->scrolledTotal());
    m_anchor = {base - m_terminal->scrollbackSize(), 0};
    m_end = {base + m_terminal->rows() - 1, m_terminal->columns()};
    m_hasSelection = true;
    update();
}

void TerminalView::clearSelection()
{
    if (m_hasSelection) {
        m_hasSelection = false;
        update();
    }
}

void TerminalView::copy()
{
    // Without a selection the clipboard keeps what it had.
    const QString text = selectedText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void TerminalView::paste()
{
    pasteText(QGuiApplication::clipboard()->text());
}

bool TerminalView::focusNextPrevChild(bool)
{
    // Tab belongs to the shell.
    return false;
}

bool TerminalView::event(QEvent *event)
{
    // Shortcuts of the window must not take keys the terminal uses.
    if (event->type() == QEvent::ShortcutOverride) {
        // An accepted override makes Qt deliver the key as an ordinary press, which keyPressEvent
        // then gets.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void TerminalView::keyPressEvent(QKeyEvent *event)
{
    if (!m_terminal)
        return;
    // Other modifiers, such as the keypad's, are masked off so that the exact comparisons below
    // still match.
    const Qt::KeyboardModifiers mods = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier);
    const int key = event->key();
    // The view's own shortcuts are checked before the terminal sees a key. Ctrl+C without Shift
    // does not match here and goes on to the keyboard.
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_C) {
        copy();
        return;
    }
    if ((mods == (Qt::ControlModifier | Qt::ShiftModifier) && key == Qt::Key_V) || (mods == Qt::ShiftModifier && key == Qt::Key_Insert)) {
        paste();
        return;
    }
    // Shift is allowed along with Ctrl, as many layouts need it to type a plus.
    if (mods & Qt::ControlModifier && !(mods & Qt::AltModifier)) {
        if (key == Qt::Key_Equal || key == Qt::Key_Plus) {
            setFontPixelSize(m_fontPixelSize + 1);
            return;
        }
        if (key == Qt::Key_Minus) {
            setFontPixelSize(m_fontPixelSize - 1);
            return;
        }
        if (key == Qt::Key_0) {
            setFontPixelSize(defaultFontPixelSize);
            return;
        }
    }
    // Moves a page less one line, 23 of 24 rows, so one line stays as context. On the alternate
    // screen the keys go to the program instead.
    if (mods == Qt::ShiftModifier && (key == Qt::Key_PageUp || key == Qt::Key_PageDown) && !m_terminal->altScreen()) {
        scrollBy(key == Qt::Key_PageUp ? m_terminal->rows() - 1 : -(m_terminal->rows() - 1));
        return;
    }
    TerminalKeyEvent keyEvent;
    keyEvent.key = key;
    keyEvent.text = event->text();
    keyEvent.ctrl = mods & Qt::ControlModifier;
    keyEvent.shift = mods & Qt::ShiftModifier;
    keyEvent.alt = mods & Qt::AltModifier;
    // Once the terminal has taken a key, the view drops the selection and returns to the live
    // screen, where the key takes effect. Keys that are not handled go on to the base class.
    if (m_keyboard && m_keyboard->handle(keyEvent, *m_terminal)) {
        clearSelection();
        setScrollOffset(0);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TerminalView::inputMethodEvent(QInputMethodEvent *event)
{
    // Text from an input method does not pass through the virtual keyboard. Only committed text is
    // sent, not the composition still in progress.
    if (m_terminal && !event->commitString().isEmpty()) {
        setScrollOffset(0);
        m_terminal->sendText(event->commitString());
    }
    event->accept();
}

QVariant TerminalView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle && m_terminal) {
        const QRectF area = textArea();
        const QPoint c = m_terminal->cursor();
        // Scrolling back pushes the live screen down by the offset, so the input method's
        // rectangle moves down with it.
        return QRectF(area.left() + c.x() * m_cell.width(), area.top() + (c.y() + m_offset) * m_cell.height(),
                      m_cell.width(), m_cell.height()).toRect();
    }
    if (query == Qt::ImFont)
        return m_font;
    return QWidget::inputMethodQuery(query);
}

// Holding Shift keeps the mouse for the view, so text can be selected even while a program listens
// to the mouse.
bool TerminalView::reportsMouse(Qt::KeyboardModifiers modifiers) const
{
    return m_terminal && m_terminal->mouseMode() != TerminalEmulator::MouseMode::none && !(modifiers & Qt::ShiftModifier);
}

void TerminalView::reportMouse(QMouseEvent *event, bool pressed)
{
    const QPoint cell = cellAt(event->position());
    const int mods = terminalModifiers(event->modifiers());
    // The position goes first because the button call carries none. The emulator takes the row
    // before the column, the reverse of the point's order.
    m_terminal->mouseMove(cell.y(), cell.x(), mods);
    m_terminal->mouseButton(mouseButtonNumber(event->button()), pressed, mods);
}

void TerminalView::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    if (!m_terminal)
        return;
    if (reportsMouse(event->modifiers()) && mouseButtonNumber(event->button())) {
        // The count tells mouseMoveEvent that a drag is on and mouseReleaseEvent that the terminal
        // still awaits a release.
        ++m_mouseButtonsDown;
        reportMouse(event, true);
        return;
    }
    if (event->button() == Qt::LeftButton) {
        m_selecting = true;
        // Both ends start at the same spot and nothing is selected until they differ, so a plain
        // click clears the old selection.
        m_anchor = m_end = spotAt(event->position());
        m_hasSelection = false;
        update();
    } else if (event->button() == Qt::MiddleButton) {
        // The X11 way: the primary selection, where there is one.
        QClipboard *clipboard = QGuiApplication::clipboard();
        pasteText(clipboard->supportsSelection() ? clipboard->text(QClipboard::Selection) : clipboard->text());
    }
}

void TerminalView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_terminal)
        return;
    // A selection already begun goes on here even if Shift is let go halfway.
    if (reportsMouse(event->modifiers()) && !m_selecting) {
        const QPoint cell = cellAt(event->position());
        const auto mode = m_terminal->mouseMode();
        const bool report = mode == TerminalEmulator::MouseMode::move
                            || (mode == TerminalEmulator::MouseMode::drag && m_mouseButtonsDown > 0);
        // Several moves within one cell are reported once.
        if (report && cell != m_lastMouseCell)
            m_terminal->mouseMove(cell.y(), cell.x(), terminalModifiers(event->modifiers()));
        m_lastMouseCell = cell;
        return;
    }
    if (m_selecting) {
        const QRectF area = textArea();
        // Above or below the text, each move event scrolls one line. This comes before the end is
        // taken, so that the selection reaches into the line just revealed.
        if (event->position().y() < area.top())
            scrollBy(1);
        else if (event->position().y() > area.bottom())
            scrollBy(-1);
        m_end = spotAt(event->position());
        m_hasSelection = m_end != m_anchor;
        update();
    }
}

void TerminalView::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_terminal)
        return;
    // The count decides, not the modifiers: a press the terminal got is followed by its release
    // even if Shift went down in between.
    if (m_mouseButtonsDown > 0 && !m_selecting && mouseButtonNumber(event->button())) {
        --m_mouseButtonsDown;
        reportMouse(event, false);
        return;
    }
    if (event->button() == Qt::LeftButton && m_selecting) {
        m_selecting = false;
        QClipboard *clipboard = QGuiApplication::clipboard();
        if (m_hasSelection && clipboard->supportsSelection())
            clipboard->setText(selectedText(), QClipboard::Selection);
    }
}

void TerminalView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt sends this event in place of the second press, so in the other cases it has to count as a
    // press, or the release would find none.
    if (!m_terminal || reportsMouse(event->modifiers()) || event->button() != Qt::LeftButton) {
        mousePressEvent(event);
        return;
    }
    // A word: the run of non-blank cells around the click.
    const Spot spot = spotAt(event->position());
    const QPoint cell = cellAt(event->position());
    const int line = cell.y() - m_offset;
    const auto blank = [&](int column) {
        const TerminalCell c = m_terminal->cell(line, column);
        // The second half of a wide character has width 0 and is not blank, so it does not split a
        // word.
        return c.width != 0 && (c.ch == 0 || c.ch == U' ');
    };
    if (blank(cell.x()))
        return;
    int from = cell.x();
    while (from > 0 && !blank(from - 1))
        --from;
    int to = cell.x() + 1;
    while (to < m_terminal->columns() && !blank(to))
        ++to;
    // In "ls -la x" a click on column 4 gives 3 and 6, the end being the first blank after the
    // word.
    m_anchor = {spot.line, from};
    m_end = {spot.line, to};
    m_hasSelection = true;
    // The word is final: moving on with the button held does not change it.
    m_selecting = false;
    update();
}

void TerminalView::wheelEvent(QWheelEvent *event)
{
    if (!m_terminal)
        return;
    const int notches = event->angleDelta().y() / 120;
    // A notch is 120 units and scrolls three lines, so 240 gives 6. Smaller steps, as touchpads
    // send, use the pixel distance in whole cell heights, and less than one cell does nothing.
    const int lines = notches != 0 ? notches * 3 : int(event->pixelDelta().y() / std::max<qreal>(1, m_cell.height()));
    if (lines == 0)
        return;
    if (reportsMouse(event->modifiers())) {
        const QPoint cell = cellAt(event->position());
        m_terminal->mouseMove(cell.y(), cell.x(), 0);
        // The terminal gets one press of button 4 (up) or 5 (down) for each notch, or a single one
        // when only pixels were given.
        for (int i = 0; i < std::abs(notches ? notches : 1); ++i)
            m_terminal->mouseButton(lines > 0 ? 4 : 5, true, 0);
    } else if (m_terminal->altScreen()) {
        // less and man scroll with the arrow keys on the alternate screen.
        for (int i = 0; i < std::abs(lines); ++i)
            m_terminal->sendKey(lines > 0 ? VTERM_KEY_UP : VTERM_KEY_DOWN, 0);
    } else {
        scrollBy(lines);
    }
    event->accept();
}

void TerminalView::contextMenuEvent(QContextMenuEvent *event)
{
    if (reportsMouse(event->modifiers()))
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("terminalMenu"));
    QAction *copyAction = menu.addAction(localized("copy"), this, &TerminalView::copy);
    // The shortcuts label the entries; with the menu closed, keyPressEvent handles these keys.
    copyAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
    copyAction->setEnabled(m_hasSelection);
    QAction *pasteAction = menu.addAction(localized("paste"), this, &TerminalView::paste);
    pasteAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+V")));
    pasteAction->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addSeparator();
    menu.addAction(localized("select-all"), this, &TerminalView::selectAll);
    menu.exec(event->globalPos());
}

void TerminalView::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The cursor is a filled block with focus and an outline without, so a focus change needs a
    // repaint.
    update();
}

void TerminalView::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

void TerminalView::paintEvent(QPaintEvent *)
{
    ++m_paints;
    QPainter painter(this);
    const AsTheme &theme = AsTheme::light();
    // Also the base for the line painter, which skips cells whose background is the default.
    painter.fillRect(rect(), theme.termBackground);
    if (!m_terminal)
        return;
    TerminalLinePainter lines(painter, *m_terminal, theme);
    lines.area = textArea();
    lines.cell = m_cell;
    lines.ascent = m_ascent;
    lines.font = m_font;
    lines.devicePixelRatio = painter.device()->devicePixelRatioF();
    lines.focused = hasFocus();
    // In a view scrolled back the cursor is left out, even if its line is still in sight.
    lines.showCursor = m_offset == 0;
    lines.selected = [this](qint64 line, int column) { return isSelected(line, column); };
    // With an offset of 5, row 0 shows line -5 from the scrollback and row 5 the first line of the
    // live screen.
    for (int row = 0; row < m_terminal->rows(); ++row)
        lines.paint(row, row - m_offset);
}

} // namespace varnok::ui
