#pragma once

#include <QObject>
#include <QTimer>

namespace varnok {

// Tells when the machine's network changed (reachability or transport, from
// Qt's network information), once the change has settled: a laptop that
// leaves home sends several in a row. Where no backend for the network
// information exists it stays quiet; tests report changes directly.
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    // `follow` false: only reported changes count (tests).
    explicit NetworkWatch(bool follow = true, QObject *parent = nullptr);

    // A change as the system would report it.
    void reportChange(const QString &what);
    bool following() const { return m_following; }

signals:
    // The network changed and has been quiet since for the settle time.
    void changed();

private:
    QTimer m_settle;
    bool m_following = false;
};

} // namespace varnok
