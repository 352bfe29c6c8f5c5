#pragma once

#include "services/events.h"

#include <QObject>

#include <memory>

class Server;

// The user's servers. For now it only holds and publishes the list and the
// selection; loading, reachability and the refresh arrive with the server work.
class DbServerManager : public QObject {
    Q_OBJECT
public:
    explicit DbServerManager(QObject *parent = nullptr) : QObject(parent) {}

    const ServerList &state() const { return m_state; }
    int selectedIndex() const { return m_selectedIndex; }
    std::shared_ptr<Server> selectedServer() const
    {
        return m_selectedIndex >= 0 && m_selectedIndex < m_state.size() ? m_state.at(m_selectedIndex) : nullptr;
    }
    void setState(ServerList servers, int selectedIndex)
    {
        m_state = std::move(servers);
        m_selectedIndex = selectedIndex;
        emit stateChanged();
    }

signals:
    void stateChanged();

private:
    ServerList m_state;
    int m_selectedIndex = -1;
};
