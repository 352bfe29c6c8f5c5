#pragma once

#include "services/events.h"
#include "services/local_db/core_enums.h"
#include "utilities/http_client.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <set>

class QWebSocket;

namespace varnok {

class Server;
class User;

// The signed-in user's home servers: one Server per local account of the
// user, in serverComparator order. It shows the stored servers as soon as the
// user is known, refreshes accounts and server profiles from the backend, and
// drives each server through reachability, overlay, portal token and event
// websocket by a chain of events; then a refresh timer keeps host status and
// websockets fresh for the rest of the run.
//
// Uses the globals eventBus, localStore, supabase, settings and logger;
// subscribes to its events when constructed. Everything runs on the UI thread.
// Background operations never throw to their callers: failures are logged and
// the records keep their last good values.
class DbServerManager : public QObject {
    Q_OBJECT
public:
    explicit DbServerManager(QObject *parent = nullptr);
    ~DbServerManager() override;

    // --- State ---
    // The published list; a new list object at every change (records inside
    // are shared with the pages).
    const ServerList &state() const { return m_state; }
    void setState(ServerList servers);
    // The list and the index at once, published once and without an event (pages' tests set up this way).
    void setState(ServerList servers, int selectedIndex);
    // Publishes the same records again, as a copy of the list.
    void publishCopy();

    // The signed-in user; reading it before UserLocallyLoadedEvent throws StateError.
    std::shared_ptr<User> user() const;
    bool serversLoaded() const { return m_serversLoaded; }
    bool refreshTimerStarted() const { return m_refreshTimerStarted; }

    int selectedIndex() const { return m_selectedIndex; }
    // Stores the index unchecked, publishes a copy and fires SelectedServerChangedEvent.
    void setSelectedIndex(int index);
    // The record at selectedIndex, or none when the index is out of range.
    std::shared_ptr<Server> selectedServer() const;
    // Backend id order, servers without one last: 1, -1 or the text comparison.
    static int serverComparator(const Server &a, const Server &b);

    // --- Local store and backend ---
    void serversLocallyLoad(const std::shared_ptr<User> &user);
    QCoro::Task<> loadLocalAcctsFromSupabase();
    QCoro::Task<> loadServerProfileFromSupabase(std::shared_ptr<Server> server);

    // --- Portal session and host API ---
    // A client whose requests carry the server's current bearer token.
    static HttpClient portalClient(const Server &server);
    QCoro::Task<> getHttpToken(ServerList servers);
    void setupWebsocket(const ServerList &servers);
    void wsEventHandler(QWebSocket *channel, const QString &text);
    QCoro::Task<> inteliUpdate(std::shared_ptr<Server> server);
    QCoro::Task<> getKodiLiveStatus(std::shared_ptr<Server> server);
    // Power buttons: sent without waiting; the answer is not used.
    void reboot(const std::shared_ptr<Server> &server);
    void shutdown(const std::shared_ptr<Server> &server);

    // --- Overlay network ---
    QCoro::Task<> serversIpChannelBuild(ServerList servers);
    QCoro::Task<> setupVPNChannelForServer(ServerList servers);
    // One run at a time: a run that begins while another is under way waits
    // for it, and then usually finds the agent running.
    QCoro::Task<> startTs(ServerList servers);

    // --- Reachability ---
    // Both probes side by side; the outcome is in the server's states.
    static QCoro::Task<> checkServerConnectivity(std::shared_ptr<Server> server);
    // Sets lanAddress when a candidate address answers the echo probe.
    static QCoro::Task<bool> checkLanConnectivity(std::shared_ptr<Server> server);
    static QCoro::Task<bool> checkWanConnectivity();
    static void updateServerStatus(Server &server, ServerState state, bool present);

    // The route a mounted USB stick leads to.
    static constexpr auto cardReaderRoute = "/home/cardReader";

signals:
    void stateChanged();
    // An overlay run ended (serialises startTs).
    void overlayRunEnded();

private:
    // Event chain.
    void onUserLocallyLoaded(const std::shared_ptr<User> &user);
    QCoro::Task<> onUserLoadedFromSupabase(std::shared_ptr<User> user);
    void onServersLoaded(const ServerList &servers);
    QCoro::Task<> checkAndAnnounce(std::shared_ptr<Server> server);
    QCoro::Task<> onConnectivityChecked(ServerList servers);
    QCoro::Task<> onIpChannelBuilt(ServerList servers);
    void onStartupDone(const ServerList &servers);
    void reportNamespaceLater();
    void refresh();

    // Backend helpers.
    QCoro::Task<QSet<QString>> unboundServerIds(QString userId);
    void applyAccountRows(const std::shared_ptr<User> &user, const QJsonArray &rows);

    // Portal helpers.
    QCoro::Task<bool> fetchToken(std::shared_ptr<Server> server);
    void openWebsocket(const std::shared_ptr<Server> &server, const QString &username, const QString &password);
    void closeReplacedChannels();
    void firePowerCall(const std::shared_ptr<Server> &server, const QString &path);

    // Overlay helpers.
    QCoro::Task<> runStartTs(ServerList servers);
    ServerList remoteServers() const;
    void assignForwards(const ServerList &remote, const QList<int> &ports);

    int indexOf(const Server *server) const;

    ServerList m_state;
    std::shared_ptr<User> m_user;
    bool m_serversLoaded = false;
    bool m_refreshTimerStarted = false;
    int m_selectedIndex = -1;
    QTimer m_refreshTimer;
    // Channels replaced by a newer one: kept open until a message arrives on
    // them (it closes them) or the next refresh tick.
    QList<std::shared_ptr<QWebSocket>> m_replacedChannels;
    // Overlay runs take numbered turns.
    quint64 m_overlayTurnsTaken = 0;
    quint64 m_overlayTurnServed = 0;
};

} // namespace varnok
