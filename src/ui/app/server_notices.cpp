/*
 * Watches connection changes and page navigation events and turns some of them into tray notices
 * while the window is not active. For each server it remembers whether it was last up or down, and
 * only a flip between the two is told. Without a windowActive callback the window counts as not
 * active.
 */
#include "app/server_notices.h"

#include "app/localizations.h"
#include "app/tray_notifier.h"
#include "models/db_server_manager.h"
#include "services/events.h"
#include "services/local_db/server.h"
#include "utilities/display_name.h"
#include "services/folder_shortcuts.h"

namespace varnok::ui {

ServerNotices::ServerNotices(DbServerManager &servers, EventBus &bus, TrayNotifier &tray, std::function<bool()> windowActive,
                             QObject *parent)
    : QObject(parent), m_servers(servers), m_tray(tray), m_windowActive(std::move(windowActive))
{
    connect(&m_servers, &DbServerManager::connectionStateChanged, this,
            [this](std::shared_ptr<Server> server, ConnectionState state) { onConnectionState(server, state); });
    bus.on<PageNavigationEvent>(this, [this](const PageNavigationEvent &e) {
        if (e.route == QLatin1String(DbServerManager::cardReaderRoute))
            onUsbStick();
    });
}

void ServerNotices::onConnectionState(const std::shared_ptr<Server> &server, ConnectionState state)
{
    // A path change (reconnecting, LAN, overlay) is no news; only gone and back are.
    Settled now;
    if (isHeardFrom(state))
        now = Settled::up;
    else if (state == ConnectionState::offline)
        now = Settled::down;
    else
        return;
    // The first settled state of a server has nothing to compare with and is only recorded, so a
    // start brings no notices. The comparison must be done before insert(), which overwrites the
    // old value.
    const auto before = m_settled.find(server.get());
    const bool changed = before != m_settled.end() && *before != now;
    // Recorded even while the window is active: a server that drops unannounced then still gives a
    // "back" notice if it returns while the user is away.
    m_settled.insert(server.get(), now);
    if (!changed || (m_windowActive && m_windowActive()))
        return;
    const QString name = displayName(FolderShortcuts::serverName(*server));
    if (now == Settled::down)
        m_tray.notify(localized("notice-server-offline").arg(name), localized("notice-server-offline-body"));
    else
        m_tray.notify(localized("notice-server-back").arg(name), localized("notice-server-back-body"));
}

void ServerNotices::onUsbStick()
{
    if (m_windowActive && m_windowActive())
        return;
    // The server that reported the stick is the selected one by now.
    const std::shared_ptr<Server> server = m_servers.selectedServer();
    // With no server selected the notice still appears, with an empty name.
    const QString name = server ? displayName(FolderShortcuts::serverName(*server)) : QString();
    m_tray.notify(localized("notice-usb-stick"), localized("notice-usb-stick-body").arg(name));
}

} // namespace varnok::ui
