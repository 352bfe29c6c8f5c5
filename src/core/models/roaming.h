#pragma once

#include "services/events.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace varnok {

class DbServerManager;
class NetworkWatch;
class Server;
class SleepWatch;

// Follows the machine as it moves: a new network, a wake from sleep, or a
// server whose path goes silent for some refresh ticks makes the affected
// servers run their start-up chain again (DbServerManager::rerunChain);
// servers away from their LAN, or not reached, have the LAN tried now and
// then, so that a server found at home again leaves the overlay. Mounted
// folders follow a server to its new path.
class Roaming : public QObject {
    Q_OBJECT
public:
    Roaming(EventBus &bus, DbServerManager &servers, NetworkWatch &network, SleepWatch &sleep, QObject *parent = nullptr);
    ~Roaming() override;

    // Every started server checks again (network change, wake); answers how many started.
    int recheckAll(const QString &reason);
    // One server checks again; a chain that runs now is followed by one more.
    bool recheck(const std::shared_ptr<Server> &server, const QString &reason);

    // Refresh ticks in a row the server has not been heard from on its path.
    int silentTicks(const Server &server) const;

signals:
    void recheckStarted(std::shared_ptr<varnok::Server> server, QString reason);
    void recheckFinished(std::shared_ptr<varnok::Server> server);

private:
    struct Watch {
        std::optional<qint64> wsAt;
        std::optional<qint64> hostAt;
        int silent = 0;
    };
    void onRefreshTick();
    void onLanRecheckTick();
    void onStartupDone(const ServerList &servers);
    std::shared_ptr<Server> listed(const Server *server) const;

    EventBus &m_bus;
    DbServerManager &m_servers;
    QTimer m_lanRecheck;
    QHash<const Server *, Watch> m_watch;
    // Servers whose chain this runs again, with their SSHFS host before it.
    QHash<const Server *, QString> m_hostBefore;
    QSet<const Server *> m_again;
    QSet<const Server *> m_lanProbing;
};

} // namespace varnok
