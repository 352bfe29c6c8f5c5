#pragma once

#include <QObject>
#include <QString>

class QTimer;

namespace varnok {

// Logs "varnok_desk up for H:MM:SS.uuuuuu[ms]" at every tick; never stopped.
class UptimeLogger : public QObject {
    Q_OBJECT
public:
    explicit UptimeLogger(qint64 startedAtMs, QObject *parent = nullptr);
    void start();

    static QString line(qint64 nowMs, qint64 startedAtMs);

private:
    qint64 m_startedAt;
    QTimer *m_timer;
};

} // namespace varnok
