#pragma once

#include <QByteArray>
#include <QIODevice>

#include <functional>

namespace devstack {

// A body made as it is read: a head, `count` units of one fixed length, a
// tail. Answers of hundreds of megabytes cost the peer no memory.
class GeneratedBody : public QIODevice {
public:
    using Unit = std::function<QByteArray(qint64 index)>;

    GeneratedBody(QByteArray head, qint64 count, qint64 unitLength, Unit unit, QByteArray tail);

    qint64 length() const { return m_head.size() + m_count * m_unitLength + m_tail.size(); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_head;
    qint64 m_count;
    qint64 m_unitLength;
    Unit m_unit;
    QByteArray m_tail;
    qint64 m_position = 0;
    qint64 m_unitIndex = -1; // the unit held in m_current
    QByteArray m_current;
};

} // namespace devstack
