#pragma once

#include "terminal/scrollback_buffer.h"
#include "terminal/terminal_cell.h"

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QString>

struct VTerm;
struct VTermScreen;

namespace varnok {

// The screen model of an xterm-compatible terminal (libvterm): the visible
// screen, the alternate screen programs such as vim or less switch to, the
// scrollback of the normal screen, and what the terminal answers or sends for
// keys, pastes and the mouse. Lines are numbered from the top of the screen;
// scrollback lines have negative numbers (-1 is the newest).
class TerminalEmulator : public QObject {
    Q_OBJECT
public:
    static constexpr int defaultScrollback = 10'000;

    enum Modifier { noModifier = 0, shift = 1, alt = 2, ctrl = 4 };
    enum class MouseMode { none, click, drag, move };

    // libvterm is opened, and the screen made, when first written to or typed into.
    TerminalEmulator(int rows, int columns, int scrollbackLines = defaultScrollback, QObject *parent = nullptr);
    ~TerminalEmulator() override;
    // Whether libvterm can be opened (`why` says why not). A terminal that
    // cannot open it throws on its first write.
    static bool canStart(QString *why = nullptr);

    // Output of the program.
    void write(const QString &text);
    void writeUtf8(QByteArrayView utf8);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    void resize(int rows, int columns);

    void setDefaultColors(quint32 foreground, quint32 background);
    // One of the 16 ANSI colours (0-15).
    void setPaletteColor(int index, quint32 rgb);
    quint32 defaultForeground() const { return m_foreground; }
    quint32 defaultBackground() const { return m_background; }

    // What the screen shows goes to the scrollback; the screen is cleared and
    // the cursor put at the top left.
    void clearScreen();

    TerminalCell cell(int line, int column) const;
    // The text of a line from one column up to another (exclusive; -1: the end), trailing blanks dropped.
    QString lineText(int line, int from = 0, int to = -1) const;
    // Every screen line, joined with "\n" (for tests and logs).
    QString screenText() const;
    int scrollbackSize() const { return m_scrollback.size(); }
    int scrollbackCapacity() const { return m_scrollback.capacity(); }
    // Lines that ever scrolled off the normal screen: a line's lasting number is this plus its line number.
    quint64 scrolledTotal() const { return m_scrollback.pushedTotal(); }

    QPoint cursor() const { return m_cursor; } // x column, y row
    bool cursorVisible() const { return m_cursorVisible; }
    bool altScreen() const { return m_altScreen; }
    MouseMode mouseMode() const { return m_mouseMode; }
    QString title() const { return m_title; }

    // Input from the user, encoded the way the program asked for.
    void sendKey(int vtermKey, int modifiers);
    void sendChar(char32_t ch, int modifiers);
    void sendText(const QString &text);
    // Pasted text, marked as such when the program turned bracketed paste on
    // (then with the controls that could end the marking taken out).
    void paste(const QString &text);
    // Whether the program turned bracketed paste on.
    bool bracketedPaste();
    void mouseMove(int row, int column, int modifiers);
    void mouseButton(int button, bool pressed, int modifiers);

signals:
    void damaged();
    // Bytes for the program: keys, pastes, mouse reports, answers to queries.
    void outputReady(const QByteArray &bytes);
    void sizeChanged(int columns, int rows);
    void titleChanged(const QString &title);
    void bell();

private:
    struct Callbacks;
    void ensureScreen();
    void applyDefaultColors();
    void flush();
    bool writeManyLines(QByteArrayView bytes);
    TerminalCell penCell() const;

    VTerm *m_vt = nullptr;
    VTermScreen *m_screen = nullptr;
    int m_rows;
    int m_columns;
    ScrollbackBuffer m_scrollback;
    quint32 m_foreground = 0xFFD0D0D0;
    quint32 m_background = 0xFF1E1E1E;
    QPoint m_cursor;
    bool m_cursorVisible = true;
    bool m_altScreen = false;
    MouseMode m_mouseMode = MouseMode::none;
    QString m_title;
    QByteArray m_pendingOutput;
    // Lines that scroll off within one write, pushed after this many lines
    // of the screen went to the scrollback.
    int m_injectAfter = 0;
    std::vector<ScrollbackBuffer::Line> m_injection;
    bool m_dirty = false;
    bool m_titleDirty = false;
};

} // namespace varnok
