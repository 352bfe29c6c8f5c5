#pragma once

#include "models/connection_state.h"
#include "services/events.h"
#include "services/local_db/core_enums.h"
#include "services/local_db/path_item.h"
#include "services/ssh/host_key.h"
#include "utilities/http_client.h"

#include <QCoroTask>
#include <QHash>
#include <QStringList>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class QWebSocket;

namespace varnok {

class AccountSync;
struct HostFigures;
class LocalStore;
class PortalSession;
class Reachability;
class Server;
class ServerLink;
class TsService;
class User;

// The signed-in user's home servers: one Server per local account of the
// user, in serverComparator order, the selected one, and how each stands
// (connectionState). It shows the stored servers as soon as the user is known
// and keeps one ServerLink per listed record, which owns everything live about
// that server (its state, its portal session, its start-up chain). The holder
// starts and ends the links' chains, publishes what they change, and keeps
// host status and websockets fresh with a refresh timer. AccountSync loads
// the backend's rows.
//
// Everything runs on the UI thread. Background operations never throw to
// their callers: failures are logged and the records keep their last good values.
class DbServerManager : public QObject {
    Q_OBJECT
public:
    DbServerManager(EventBus &bus, LocalStore &store, AccountSync &accounts, Reachability &reachability, TsService &overlay,
                    QObject *parent = nullptr);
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

    // How the server stands now; unknown for a record not in the list.
    ConnectionState connectionState(const Server &server) const;

    // Runs the start-up chain again for a listed server that ran it before
    // (its network, a wake or its path changed): reachability, overlay,
    // portal addresses, token and websocket, with the same events as the
    // first chain. False when it is not listed, not started yet, or its
    // chain runs now.
    bool rerunChain(const std::shared_ptr<Server> &server, const QString &reason = QStringLiteral("asked again"));
    bool isReconnecting(const Server &server) const;
    // A listed record taken as if its first chain had finished (pages' tests
    // set up this way, without peers).
    void takeAsStarted(const std::shared_ptr<Server> &server);

    // --- Server identity ---
    // The user accepts the SSH host key a server presented instead of its
    // kept one (ConnectionState::identityChanged): it becomes the server's
    // key (logged) and the server is reached again. False when nothing was marked.
    bool acceptNewHostKey(const std::shared_ptr<Server> &server);
    // The key kept for the server (none before the first contact or without host keys).
    std::optional<HostKey> keptHostKey(const Server &server) const;
    // The terminal met a key that is not the server's: the server is marked as changed.
    void hostKeyRefused(const std::shared_ptr<Server> &server, const HostKey &presented);

    // --- Local store and backend ---
    void serversLocallyLoad(const std::shared_ptr<User> &user);
    QCoro::Task<> loadLocalAcctsFromSupabase();
    QCoro::Task<> loadServerProfileFromSupabase(std::shared_ptr<Server> server);

    // --- Portal session and host API ---
    // A client whose requests carry the server's current bearer token.
    static HttpClient portalClient(const Server &server);
    // The session of a record in the list (none for another record).
    PortalSession *sessionOf(const Server &server) const;
    // The link of a record in the list (none for another record).
    ServerLink *linkOf(const Server &server) const;
    // What the server's portal last said of the machine; nothing heard for a
    // record not in the list.
    const HostFigures &figuresOf(const Server &server) const;
    // A new event websocket for each server reached on a path.
    void setupWebsocket(const ServerList &servers);
    void wsEventHandler(QWebSocket *channel, const QString &text);
    // Power buttons: sent without waiting; the answer is not used.
    void reboot(const std::shared_ptr<Server> &server);
    void shutdown(const std::shared_ptr<Server> &server);

    // --- Reachability ---
    // Whether a LAN address of the server answers the echo probe (nothing is written).
    QCoro::Task<bool> checkLanConnectivity(std::shared_ptr<Server> server);

    // Closes every portal session and stops the refresh (sign-out, window
    // close): nothing keeps talking to the servers of an account that left.
    void endSessions();

    // The route a mounted USB stick leads to.
    static constexpr auto cardReaderRoute = "/home/cardReader";

signals:
    void stateChanged();
    void selectedIndexChanged(int index);
    void connectionStateChanged(std::shared_ptr<varnok::Server> server, varnok::ConnectionState state);
    // Every tick of the refresh timer, after its work was started.
    void refreshed();

private:
    // Event chain.
    void subscribe();
    void onUserLocallyLoaded(const std::shared_ptr<User> &user);
    QCoro::Task<> onUserLoadedFromSupabase(std::shared_ptr<User> user);
    void onServersLoaded(const ServerList &servers);
    void onChainEnded(bool again);
    void reportNamespaceLater();
    void refresh();

    // Links and connection states follow the list at every publish.
    void syncLinks();
    ServerList updateConnectionStates();
    void announceConnectionStates(const ServerList &changed);
    void refreshConnectionStates();
    int indexOf(const Server *server) const;

    EventBus &m_bus;
    LocalStore &m_store;
    AccountSync &m_accounts;
    Reachability &m_reachability;
    TsService &m_overlay;

    ServerList m_state;
    std::shared_ptr<User> m_user;
    bool m_serversLoaded = false;
    bool m_refreshTimerStarted = false;
    int m_selectedIndex = -1;
    QTimer m_refreshTimer;
    QHash<const Server *, ServerLink *> m_links;
    // Counts endSessions(): a load of accounts that resumes in a later count
    // belongs to an account that left and stops there.
    quint64 m_sessionEpoch = 0;
};

} // namespace varnok
