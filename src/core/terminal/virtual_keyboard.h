#pragma once

#include <QObject>
#include <QString>

namespace varnok {

class TerminalEmulator;

// A key press as the terminal needs it: the Qt key, the text it types and
// the modifier states as they were.
struct TerminalKeyEvent {
    int key = 0;
    QString text;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// The terminal's key handler: each key goes, with its ctrl, shift and alt
// states unchanged, to the key table, then the control keys, then the alt
// keys; the first that produces input wins. Plain text goes last.
class VirtualKeyboard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when the key produced input for the program.
    bool handle(const TerminalKeyEvent &event, TerminalEmulator &terminal) const;

    static bool keyTable(const TerminalKeyEvent &event, TerminalEmulator &terminal);
    static bool controlKeys(const TerminalKeyEvent &event, TerminalEmulator &terminal);
    static bool altKeys(const TerminalKeyEvent &event, TerminalEmulator &terminal);

signals:
    void changed();
};

} // namespace varnok
