#pragma once

#include "ssh_session_worker.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace devstack {

class SshListener;

// The server's SSH service: Qt accepts the connections, each session runs on
// a thread of its own (SshSessionWorker).
class SshServer : public QObject {
    Q_OBJECT
public:
    SshServer(QString hostKeyPath, std::shared_ptr<const SshContext> context, QObject *parent = nullptr);
    ~SshServer() override;

    // False when the port cannot be bound (errorString() says why).
    bool listen(const QHostAddress &address, quint16 port);
    void close(); // stops listening and ends every session
    bool isListening() const;
    quint16 port() const;
    QString errorString() const { return m_error; }
    int sessionCount() const;
    // Connections from peers it refuses are closed at once, unanswered.
    void setPeerFilter(std::function<bool(const QHostAddress &)> filter) { m_peerFilter = std::move(filter); }
    // Hostile: new connections get the banner and then silence (kept open
    // until this is switched off or the server closes).
    void setStallAfterBanner(bool stall);
    int stalledCount() const { return int(m_stalled.size()); }

    // Makes the host key file once (ed25519) and keeps it.
    static bool ensureHostKey(const QString &path, QString *error);

private:
    void accept(qintptr fd);
    void reap();

    std::function<bool(const QHostAddress &)> m_peerFilter;
    QString m_hostKeyPath;
    std::shared_ptr<const SshContext> m_context;
    SshListener *m_listener = nullptr;
    ssh_bind m_bind = nullptr;
    std::vector<std::unique_ptr<SshSessionWorker>> m_workers;
    bool m_stall = false;
    std::vector<int> m_stalled; // descriptors held open without a word after the banner
    QTimer m_reaper;
    QString m_error;
};

} // namespace devstack
