#pragma once

#include "terminal/terminal_emulator.h"
#include "terminal/virtual_keyboard.h"

#include <QCoroTask>
#include <QFont>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QScrollBar;


namespace varnok::ui {

// Paints a terminal emulator and takes keyboard and mouse input for it.
// Repaints are coalesced to the screen's frame rate, however often output
// arrives. Select with the mouse (Shift overrides a program's mouse
// reporting), copy with Ctrl+Shift+C, paste with Ctrl+Shift+V or the middle
// button, font size with Ctrl+= / Ctrl+- / Ctrl+0, scrollback with the wheel,
// the scroll bar and Shift+PageUp/PageDown. Text of several lines pasted into
// a program that does not mark pastes is shown for a yes or no first.
class TerminalView : public QWidget {
    Q_OBJECT
public:
    TerminalView(TerminalEmulator *terminal, VirtualKeyboard *keyboard, QWidget *parent = nullptr);

    TerminalEmulator *terminal() const { return m_terminal; }
    QScrollBar *scrollBar() const { return m_scrollBar; }
    // Lines scrolled up into the scrollback (0: following the output).
    int scrollOffset() const { return m_offset; }
    void setScrollOffset(int offset);
    int fontPixelSize() const { return m_fontPixelSize; }
    void setFontPixelSize(int pixelSize);
    void setPadding(int padding);
    QSizeF cellSize() const { return m_cell; }
    // How many paints ran (coalescing is checked with it).
    int paintCount() const { return m_paints; }

    QString selectedText() const;
    void selectAll();
    void clearSelection();
    void copy();
    void paste();
    // Pastes text from the clipboard or the selection.
    void pasteText(const QString &text);

    static constexpr int defaultFontPixelSize = 14;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    bool event(QEvent *event) override;

private:
    struct Spot {
        qint64 line = 0; // lasting line number (scrolledTotal + line)
        int column = 0;
        auto operator<=>(const Spot &) const = default;
    };

    void onDamaged();
    void frame();
    void updateFont();
    void fitToSize();
    void syncScrollBar();
    QRectF textArea() const;
    // The screen cell under a point, clamped to the screen.
    QPoint cellAt(QPointF position) const;
    Spot spotAt(QPointF position) const;
    bool reportsMouse(Qt::KeyboardModifiers modifiers) const;
    void reportMouse(QMouseEvent *event, bool pressed);
    void scrollBy(int lines);
    bool isSelected(qint64 line, int column) const;
    void pasteNow(const QString &text);
    QCoro::Task<> askBeforePasting(QString text);

    QPointer<TerminalEmulator> m_terminal;
    QPointer<VirtualKeyboard> m_keyboard;
    QScrollBar *m_scrollBar;
    QTimer m_frameTimer;
    QFont m_font;
    QSizeF m_cell{8, 16};
    qreal m_ascent = 12;
    int m_fontPixelSize = defaultFontPixelSize;
    int m_padding = 8;
    int m_offset = 0;
    quint64 m_seenScrolled = 0;
    bool m_dirty = false;
    bool m_syncingScrollBar = false;
    int m_paints = 0;
    bool m_selecting = false;
    bool m_hasSelection = false;
    Spot m_anchor;
    Spot m_end;
    int m_mouseButtonsDown = 0;
    QPoint m_lastMouseCell{-1, -1};
    bool m_askingToPaste = false;
};

} // namespace varnok::ui
