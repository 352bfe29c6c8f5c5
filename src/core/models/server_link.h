#pragma once

#include "models/connection_state.h"
#include "services/events.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QWebSocket;

namespace varnok {

class LocalAcct;
class LocalStore;
class PortalSession;
class Reachability;
class Server;
class TsService;

// Everything live about one listed server: its connection state (written
// here and nowhere else), its portal session, its timers and its start-up
// chain. The chain is one coroutine that reads top to bottom: the probes,
// the portal addresses or the overlay's forwards, the token, the websocket.
// Running it again or ending it (a sign-out) acts on the whole of it: a step
// that resumes in an ended run stops there. Made and owned by the server
// holder, one per record in its list.
class ServerLink : public QObject {
    Q_OBJECT
public:
    struct Services {
        EventBus &bus;
        LocalStore &store;
        Reachability &reachability;
        TsService &overlay;
        // The holder's list as it is when asked (the overlay's runs read it).
        std::function<ServerList()> listed;
    };

    ServerLink(std::shared_ptr<Server> server, Services services, QObject *parent = nullptr);
    ~ServerLink() override;

    const std::shared_ptr<Server> &server() const { return m_server; }
    PortalSession &session() const { return *m_session; }

    ConnectionState state() const { return m_state; }
    bool chainRunning() const { return m_chainRunning; }
    // Its chain runs again (not its first).
    bool reconnecting() const { return m_chainRunning && m_again; }
    // Its first chain has finished.
    bool started() const { return m_started; }
    // Taken as if its first chain had finished (pages' tests, without peers).
    void takeAsStarted() { m_started = m_started || !m_chainRunning; }

    // Runs the chain: the first time, or again once the first has finished
    // (the server shows reconnecting until it ends). False while one runs.
    bool startChain(const QString &reason);
    // Ends the chain where it stands, closes the channels and drops the token
    // (sign-out, window close).
    void end();

    // Works the state out again from what the record says; a change is logged
    // with its reason. True when it changed (the holder announces it).
    bool updateState();

    // A new event websocket once the server's identity is confirmed, when it
    // is reached on a path.
    void openWebsocket();
    // One tick of the holder's refresh: the channels it replaced close, the
    // host status is read, and a websocket silent for too long is renewed.
    void refresh();

signals:
    // Fields of the record changed: the holder publishes.
    void changed();
    // A text arrived on one of the session's channels.
    void messageReceived(QWebSocket *channel, const QString &text);
    // A chain ended: its first, or a later one (`again`).
    void chainEnded(bool again);

private:
    QCoro::Task<> runChain(quint64 run);
    // The portal addresses on the LAN, or the overlay's forwards.
    QCoro::Task<> buildPath(quint64 run);
    bool current(quint64 run) const { return run == m_run && m_chainRunning; }
    bool unreachedAfterRecheck() const;
    // The account the server is reached through; none when it cannot be read
    // (logged) or is missing (logged when `required`).
    std::shared_ptr<LocalAcct> account(const QString &doing, bool required) const;
    void setState(ConnectionState state, const QString &reason);
    QString reasonFor(ConnectionState state) const;
    void markUnreached(const QString &why);

    std::shared_ptr<Server> m_server;
    Services m_services;
    PortalSession *m_session;
    ConnectionState m_state = ConnectionState::unknown;
    quint64 m_run = 0;
    bool m_chainRunning = false;
    bool m_again = false;
    bool m_started = false;
    QString m_chainReason;
    QString m_offlineReason;
    // Once per link: a record not heard from within this time shows offline.
    QTimer m_fallback;
    // Per chain: not heard from within durations.linkAnswerWait of its start
    // (its steps go on; a later answer brings it back).
    QTimer m_answerDeadline;
};

} // namespace varnok
