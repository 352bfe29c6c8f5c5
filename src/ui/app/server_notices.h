#pragma once

#include "models/connection_state.h"

#include <QHash>
#include <QObject>

#include <functional>
#include <memory>

namespace varnok {
class DbServerManager;
class EventBus;
class Server;
}

namespace varnok::ui {

class TrayNotifier;

// Desktop notifications of what happens to the servers while the user looks
// elsewhere: a server that goes offline or comes back, a USB stick inserted.
class ServerNotices : public QObject {
    Q_OBJECT
public:
    // `windowActive` answers whether the user looks at the window now.
    ServerNotices(DbServerManager &servers, EventBus &bus, TrayNotifier &tray, std::function<bool()> windowActive,
                  QObject *parent = nullptr);

private:
    enum class Settled { up, down };
    void onConnectionState(const std::shared_ptr<Server> &server, ConnectionState state);
    void onUsbStick();

    DbServerManager &m_servers;
    TrayNotifier &m_tray;
    std::function<bool()> m_windowActive;
    QHash<const Server *, Settled> m_settled;
};

} // namespace varnok::ui
