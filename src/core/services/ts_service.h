#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnok {

// The overlay network from the client's side: asks the coordination server
// for a pre-authorisation key (RSA-wrapped Salsa20 exchange), finds free local
// ports, and runs the agent that forwards them to the servers.
class TsService {
public:
    // This process started the agent and took it as ready.
    static bool tsStarted;

    static QCoro::Task<std::optional<QString>> getPreAuthKey(QString overlayNamespace);
    static QCoro::Task<QList<int>> getXUnusedPorts(int count);
    // The control address with its host replaced by the host's first address.
    static QCoro::Task<std::optional<QString>> parseHostToAddressIpv4();
    // Runs the agent; completes when the agent process ends.
    static QCoro::Task<> startTs(QString key, QString localPorts, QString remotePorts, QString servers);
    static void stopTs();
    // The agent's status: true while an agent this process started still runs.
    static QCoro::Task<bool> status();
    static QCoro::Task<> reportNamespace(QString userId, QStringList serverIds);

    static QString agentPath();
    static QStringList agentArguments(const QString &key, const QString &localPorts, const QString &remotePorts,
                                      const QString &servers, const QString &controlUrl);
    // The "head" and "body" of the exchange, given the keys and nonces (tests use fixed ones).
    static QByteArray preAuthHead(const QByteArray &pemPublicKey, const QByteArray &k1, const QByteArray &v1,
                                  const QByteArray &k2, const QByteArray &v2);
    static QByteArray preAuthBody(const QString &overlayNamespace, const QByteArray &k1, const QByteArray &v1);
    // Process ids of the agents this process started and that still run.
    static QList<qint64> runningAgents();
    // Asks every agent this process started to end (the window-close clean-up and tests).
    static void endAgents();
};

} // namespace varnok
