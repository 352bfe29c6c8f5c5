#pragma once

#include "terminal/terminal_cell.h"

#include <deque>
#include <optional>
#include <vector>

namespace varnok {

// The lines that scrolled off the top of the screen, oldest first, at most
// `capacity` of them. Lines are kept without their trailing blank cells.
class ScrollbackBuffer {
public:
    using Line = std::vector<TerminalCell>;

    explicit ScrollbackBuffer(int capacity) : m_capacity(std::max(0, capacity)) {}

    int capacity() const { return m_capacity; }
    int size() const { return int(m_lines.size()); }
    const Line &line(int index) const { return m_lines[size_t(index)]; }
    // How many lines were ever pushed (dropped ones included).
    quint64 pushedTotal() const { return m_pushed; }

    void push(Line line);
    // Takes the newest line back (the screen grew); empty when there is none.
    std::optional<Line> pop();
    void clear();

private:
    int m_capacity;
    std::deque<Line> m_lines;
    quint64 m_pushed = 0;
};

} // namespace varnok
