#pragma once

#include <QtGlobal>

namespace varnok {

// One character cell as a view paints it: resolved colours, whether they are
// the defaults (a theme may draw those its own way), and the attributes.
struct TerminalCell {
    enum Flag : quint16 {
        bold = 1 << 0,
        italic = 1 << 1,
        underline = 1 << 2,
        reverse = 1 << 3,
        strike = 1 << 4,
        blink = 1 << 5,
        defaultFg = 1 << 6,
        defaultBg = 1 << 7,
    };

    char32_t ch = 0;   // 0: empty
    char32_t mark = 0; // a first combining mark, if any
    quint32 fg = 0; // 0xAARRGGBB
    quint32 bg = 0;
    quint16 flags = defaultFg | defaultBg;
    quint8 width = 1;  // 2: a wide character; the cell after it has width 0

    bool has(Flag flag) const { return flags & flag; }
    bool isBlank() const { return (ch == 0 || ch == U' ') && has(defaultBg) && !has(reverse); }
};

} // namespace varnok
