#pragma once

#include <QObject>

class QLocalServer;

namespace varnok {

// Listens on the per-user local socket where a second start asks the running
// instance to raise its window.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannel(QObject *parent = nullptr);
    bool listen(const QString &socketName);

signals:
    void raiseRequested();

private:
    QLocalServer *m_server;
};

} // namespace varnok
