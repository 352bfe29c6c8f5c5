#pragma once

#include <QFont>
#include <QRectF>

#include <functional>

class QPainter;

namespace varnok {
class TerminalEmulator;
}

namespace varnok::ui {

class AsTheme;

// Paints one line of a terminal into a row of cells: backgrounds, selection,
// the block cursor and the text in runs of one style. Cell edges fall on
// whole device pixels, so backgrounds leave no seams at any pixel ratio.
class TerminalLinePainter {
public:
    TerminalLinePainter(QPainter &painter, const TerminalEmulator &terminal, const AsTheme &theme);

    QRectF area;
    QSizeF cell;
    qreal ascent = 0;
    QFont font;
    qreal devicePixelRatio = 1;
    bool focused = true;
    bool showCursor = true;
    std::function<bool(qint64 lastingLine, int column)> selected;

    // `line` of the terminal (negative: scrollback) into screen row `row`.
    void paint(int row, int line);

private:
    qreal snap(qreal v) const;
    qreal xOf(int column) const;

    QPainter &m_painter;
    const TerminalEmulator &m_terminal;
    const AsTheme &m_theme;
};

} // namespace varnok::ui
