#pragma once

#include <QObject>

class QSocketNotifier;

namespace varnok {

// Turns SIGINT and SIGTERM into a Qt signal on the event loop.
class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject *parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signal);

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace varnok
