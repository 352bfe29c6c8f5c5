#pragma once

#include "services/events.h"
#include "utilities/async_mutex.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace varnok {

struct Settings;

// The overlay network from the client's side: asks the coordination server
// for a pre-authorisation key (RSA-wrapped Salsa20 exchange), finds free local
// ports, runs the agent that forwards them to the servers, and brings the
// remote servers' forwarded addresses up. One instance, made by the wiring in
// main and handed to whoever needs it; it owns the agents it starts.
class TsService : public QObject {
    Q_OBJECT
public:
    explicit TsService(const Settings &settings, QObject *parent = nullptr);
    ~TsService() override;

    // This service started the agent and took it as ready.
    bool tsStarted() const { return m_tsStarted; }

    // The servers a run looks at, read when its turn comes.
    using ServerSource = std::function<ServerList()>;
    // Brings the forwards up for the remote servers of the source's list (those
    // not on the local network); `given` names whose start this is. One run at
    // a time: a run that begins while another is under way waits its turn and
    // then usually finds the agent running.
    QCoro::Task<> bringUp(ServerList given, ServerSource servers);
    // A later run for one server that left its LAN: an agent of ours that
    // already forwards its overlay address serves it, else one of its own is
    // started. The agents serving other servers are not touched.
    QCoro::Task<> followServer(std::shared_ptr<Server> server, ServerSource servers);
    // Ends the agents none of whose servers needs the overlay any more (all
    // back on their LAN); answers how many it ended.
    int releaseAgents(const ServerList &servers);
    // The overlay addresses an agent of ours forwards now.
    QStringList forwardedAddresses() const;
    // The local port an agent of ours forwards to this overlay address's SSH now.
    std::optional<int> forwardedSshPort(const QString &overlayAddress) const;

    QCoro::Task<std::optional<QString>> getPreAuthKey(QString overlayNamespace);
    static QCoro::Task<QList<int>> getXUnusedPorts(int count);
    // The control address with its host replaced by the host's first address.
    QCoro::Task<std::optional<QString>> parseHostToAddressIpv4();
    // Runs the agent; completes when the agent process ends.
    QCoro::Task<> startTs(QString key, QString localPorts, QString remotePorts, QString servers);
    void stopTs();
    // The agent's status: true while an agent this service started still runs.
    QCoro::Task<bool> status();
    QCoro::Task<> reportNamespace(QString userId, QStringList serverIds);

    QString agentPath() const;
    static QStringList agentArguments(const QString &key, const QString &localPorts, const QString &remotePorts,
                                      const QString &servers, const QString &controlUrl);
    // The "head" and "body" of the exchange, given the keys and nonces (tests use fixed ones).
    static QByteArray preAuthHead(const QByteArray &pemPublicKey, const QByteArray &k1, const QByteArray &v1,
                                  const QByteArray &k2, const QByteArray &v2);
    static QByteArray preAuthBody(const QString &overlayNamespace, const QByteArray &k1, const QByteArray &v1);

    // Process ids of the agents this service started that still run.
    QList<qint64> runningAgents() const;
    // Ends every agent this service started (sign-out, window close, tests);
    // waits a little for each so none outlives the call by much. A run or a
    // launch still under way stops at its next step instead of starting one.
    void endAgents();

signals:
    // An agent process was started (the drive layer's clean-up tracks it).
    void agentStarted(qint64 pid);

private:
    QCoro::Task<> runBringUp(ServerList given, ServerList all, quint64 epoch);
    QCoro::Task<> runFollow(std::shared_ptr<Server> server, ServerList all, quint64 epoch);
    // Asks a key, starts an agent that forwards the servers' ports, waits until they
    // take connections and gives the servers their forwards; false if the session ended meanwhile.
    QCoro::Task<bool> launchAgent(QString overlayNamespace, ServerList remote, ServerList all, quint64 epoch);
    // The local ports (four, in the fixed order) of an address that a running agent forwards.
    std::optional<QList<int>> forwardsOf(const QString &address) const;
    // Ends the agents that forward this address and nothing else (replaced by a new one).
    void retireAgentsOnlyFor(const QString &address);

    const Settings &m_settings;
    bool m_tsStarted = false;
    quint64 m_epoch = 0; // counts endAgents()
    QList<QPointer<QProcess>> m_agents;
    // What each agent forwards: overlay address → its local ports.
    QHash<const QProcess *, QHash<QString, QList<int>>> m_forwards;
    AsyncMutex m_runs;
};

} // namespace varnok
