/*
 * Appends lines at the back, drops the oldest when full and hands back the newest on pop.
 */
#include "terminal/scrollback_buffer.h"

namespace varnok {

void ScrollbackBuffer::push(Line line)
{
    // Counted even when the capacity is 0 and nothing is kept.
    ++m_pushed;
    if (m_capacity == 0)
        return;
    while (!line.empty() && line.back().isBlank())
        line.pop_back();
    line.shrink_to_fit();
    if (int(m_lines.size()) >= m_capacity)
        m_lines.pop_front();
    m_lines.push_back(std::move(line));
}

std::optional<ScrollbackBuffer::Line> ScrollbackBuffer::pop()
{
    if (m_lines.empty())
        return std::nullopt;
    Line line = std::move(m_lines.back());
    m_lines.pop_back();
    // A line taken back and pushed again counts once.
    --m_pushed;
    return line;
}

void ScrollbackBuffer::clear()
{
    m_lines.clear();
}

} // namespace varnok
