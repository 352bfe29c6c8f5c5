#pragma once

#include <QObject>

namespace varnok {

// Tells when the machine goes to sleep and when it wakes: after a wake the
// servers' sessions are stale (tokens, websockets, maybe the network). The
// forms listen to their system; tests report directly.
class SleepWatch : public QObject {
    Q_OBJECT
public:
    explicit SleepWatch(QObject *parent = nullptr) : QObject(parent) {}

    // What the system said; a wake is reported once per sleep.
    void reportSleep();
    void reportResume();
    bool asleep() const { return m_asleep; }

signals:
    void aboutToSleep();
    void resumed();

private:
    bool m_asleep = false;
    bool m_resumedOnce = false;
};

} // namespace varnok
