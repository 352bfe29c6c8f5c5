/*
 * Paints one terminal line cell by cell: background, selection and cursor go down at once, while
 * characters of equal colour and style gather into a run that is drawn when something breaks it.
 * The caller sets the public fields first and has already filled the area with the default
 * background.
 */
#include "widgets/terminal_line_painter.h"

#include "app/as_theme.h"
#include "terminal/terminal_emulator.h"

#include <QPainter>

#include <cmath>

namespace varnok::ui {

TerminalLinePainter::TerminalLinePainter(QPainter &painter, const TerminalEmulator &terminal, const AsTheme &theme)
    : m_painter(painter), m_terminal(terminal), m_theme(theme)
{
}

qreal TerminalLinePainter::snap(qreal v) const
{
    // Rounds in device pixels: at a ratio of 1.5, 10.5 becomes 15.75, then 16, and returns as
    // 10.667.
    return std::round(v * devicePixelRatio) / devicePixelRatio;
}

qreal TerminalLinePainter::xOf(int column) const
{
    return snap(area.left() + column * cell.width());
}

void TerminalLinePainter::paint(int row, int line)
{
    const qreal top = snap(area.top() + row * cell.height());
    // The bottom is computed just as the next row's top, so neighbouring rows share the same
    // snapped edge.
    const qreal bottom = snap(area.top() + (row + 1) * cell.height());
    // The lasting number stays with a line's content as it scrolls up, which is what the selection
    // is matched against.
    const qint64 lasting = qint64(m_terminal.scrolledTotal()) + line;
    const QPoint cursor = m_terminal.cursor();
    const bool cursorHere = showCursor && line >= 0 && line == cursor.y() && m_terminal.cursorVisible();
    const int columns = m_terminal.columns();

    QString run;
    QColor runColor;
    quint16 runStyle = 0;
    int runStart = 0;
    // Draws the pending run from its first column and empties it, so a call with nothing pending
    // does nothing.
    const auto flushRun = [&] {
        if (run.isEmpty())
            return;
        QFont f = font;
        f.setBold(runStyle & TerminalCell::bold);
        f.setItalic(runStyle & TerminalCell::italic);
        f.setUnderline(runStyle & TerminalCell::underline);
        f.setStrikeOut(runStyle & TerminalCell::strike);
        m_painter.setFont(f);
        m_painter.setPen(runColor);
        m_painter.drawText(QPointF(xOf(runStart), top + ascent), run);
        run.clear();
    };

    for (int column = 0; column < columns; ++column) {
        const TerminalCell c = m_terminal.cell(line, column);
        // Cells of width 0 are covered by the box of the wide character before them.
        if (c.width == 0)
            continue;
        const int span = std::max<int>(1, c.width);
        QColor fg = c.has(TerminalCell::defaultFg) ? m_theme.termForeground : QColor::fromRgba(c.fg);
        QColor bg = c.has(TerminalCell::defaultBg) ? m_theme.termBackground : QColor::fromRgba(c.bg);
        // Reversal comes before the cursor colours, so a focused cursor looks the same on reversed
        // text.
        if (c.has(TerminalCell::reverse))
            std::swap(fg, bg);
        const bool cursorCell = cursorHere && column == cursor.x();
        if (cursorCell && focused) {
            bg = m_theme.termCursor;
            fg = m_theme.termBackground;
        }
        const QRectF box(QPointF(xOf(column), top), QPointF(xOf(column + span), bottom));
        if (bg != m_theme.termBackground)
            m_painter.fillRect(box, bg);
        if (selected && selected(lasting, column))
            m_painter.fillRect(box, m_theme.termSelection);
        if (cursorCell && !focused) {
            m_painter.setPen(QPen(m_theme.termInactiveCursor, 1));
            m_painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        }

        const quint16 style = c.flags & (TerminalCell::bold | TerminalCell::italic | TerminalCell::underline | TerminalCell::strike);
        // A blank ends the run instead of joining it: "ab cd" is drawn as two runs at columns 0
        // and 3, so the gap does not depend on the font's space.
        if (c.ch <= U' ') {
            flushRun();
            if (style & (TerminalCell::underline | TerminalCell::strike)) {
                // Underlined blanks still show their line.
                run = QStringLiteral(" ");
                runColor = fg;
                runStyle = style;
                runStart = column;
                flushRun();
            }
            continue;
        }
        QString text = QString::fromUcs4(&c.ch, 1);
        if (c.mark)
            text += QString::fromUcs4(&c.mark, 1);
        // Wide characters, marks and anything beyond ASCII stand alone, so
        // each sits on its own cells whatever the font's advances are.
        const bool alone = span > 1 || c.mark || c.ch > 0x7E;
        // A character standing alone first pushes out what came before it, then is flushed itself
        // right after being added.
        if (!run.isEmpty() && (alone || fg != runColor || style != runStyle))
            flushRun();
        if (run.isEmpty()) {
            runStart = column;
            runColor = fg;
            runStyle = style;
        }
        run += text;
        if (alone)
            flushRun();
    }
    // Text reaching the last column has nothing after it to break the run.
    flushRun();
}

} // namespace varnok::ui
