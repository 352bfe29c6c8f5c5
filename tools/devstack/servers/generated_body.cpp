/*
 * Serves a byte stream worked out from the read position: readData maps m_position to the head, a
 * unit or the tail, copies what fits and moves on until the buffer is full or the body ends. Only
 * the current unit is kept, in m_current.
 */
#include "generated_body.h"

#include <algorithm>
#include <cstring>

namespace devstack {

GeneratedBody::GeneratedBody(QByteArray head, qint64 count, qint64 unitLength, Unit unit, QByteArray tail)
    : m_head(std::move(head)), m_count(count), m_unitLength(unitLength), m_unit(std::move(unit)), m_tail(std::move(tail))
{
    open(QIODevice::ReadOnly);
}

qint64 GeneratedBody::bytesAvailable() const
{
    // QIODevice's own buffer holds bytes that readData has already counted into m_position, so
    // they are added back.
    return length() - m_position + QIODevice::bytesAvailable();
}

qint64 GeneratedBody::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    const qint64 unitsEnd = m_head.size() + m_count * m_unitLength;
    while (done < maxSize && m_position < length()) {
        qint64 n = 0;
        if (m_position < m_head.size()) {
            n = std::min(maxSize - done, m_head.size() - m_position);
            std::memcpy(data + done, m_head.constData() + m_position, size_t(n));
        } else if (m_position < unitsEnd) {
            // With a 10 byte head and 4 byte units, position 17 is offset 7: unit 1, byte 3.
            const qint64 offset = m_position - m_head.size();
            const qint64 index = offset / m_unitLength;
            // Small reads within one unit reuse m_current instead of calling m_unit again.
            if (index != m_unitIndex) {
                m_current = m_unit(index);
                m_current.resize(m_unitLength, ' '); // a unit that came out short or long keeps the length promised
                m_unitIndex = index;
            }
            const qint64 within = offset % m_unitLength;
            n = std::min(maxSize - done, m_unitLength - within);
            std::memcpy(data + done, m_current.constData() + within, size_t(n));
        } else {
            const qint64 within = m_position - unitsEnd;
            n = std::min(maxSize - done, m_tail.size() - within);
            std::memcpy(data + done, m_tail.constData() + within, size_t(n));
        }
        m_position += n;
        done += n;
    }
    return done;
}

} // namespace devstack
