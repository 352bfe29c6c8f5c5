#include "app_services.h"

#include "globals.h"
#include "models/db_notification_manager.h"
#include "models/db_server_manager.h"
#include "models/db_user_manager.h"
#include "package_info.h"
#include "platform/drive_mapper.h"
#include "platform/platform.h"
#include "services/account_sync.h"
#include "services/backend/supabase_client.h"
#include "services/boxes/key_value_box.h"
#include "services/events.h"
#include "services/folder_sizes.h"
#include "services/local_db/local_store.h"
#include "services/reachability.h"
#include "services/ssh/host_keys.h"
#include "services/ts_service.h"
#include "services/version_check.h"
#include "session_lifecycle.h"
#include "utilities/settings.h"

#include <QDir>
#include <QStandardPaths>

namespace varnok {

AppServices::AppServices(Parts parts)
{
    m_overlay = std::make_unique<TsService>(parts.settings);
    QObject::connect(m_overlay.get(), &TsService::agentStarted, m_overlay.get(),
                     [](qint64 pid) { platform->drives().trackTsNetProcess(pid); });
    m_reachability = std::make_unique<Reachability>(parts.settings);
    m_accounts = std::make_unique<AccountSync>(parts.backend, parts.store, parts.settings);
    // The server holder listens to the user holder's events: it comes first.
    m_servers = std::make_unique<DbServerManager>(parts.bus, parts.store, *m_accounts, *m_reachability, *m_overlay);
    m_users = std::make_unique<DbUserManager>(parts.bus, parts.store, &parts.backend);
    m_notifications = std::make_unique<DbNotificationManager>(parts.bus, parts.store, parts.backend);
    m_folderSizes = std::make_unique<FolderSizes>(parts.box);
    m_versionCheck = std::make_unique<VersionCheck>(parts.backend, parts.package);
    m_session = std::make_unique<SessionLifecycle>(parts.bus, parts.backend, parts.safeBox, *m_servers, *m_overlay);
    // The file the drive mounts keep their host keys in: one key per server for every SSH use.
    m_hostKeys = std::make_unique<HostKeys>(
        QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("varnok_desk/known_hosts")));

    dbServerManager.bind(*m_servers);
    dbUserManager.bind(*m_users);
    dbNotificationManager.bind(*m_notifications);
    appServices.bind(*this);
}

std::unique_ptr<AppServices> AppServices::fromGlobals()
{
    return std::make_unique<AppServices>(Parts{*eventBus, *supabase, *localStore, *safeBox, *box, *settings, *packageInfo});
}

AppServices::~AppServices()
{
    appServices.unbind(this);
    dbNotificationManager.unbind(m_notifications.get());
    dbUserManager.unbind(m_users.get());
    dbServerManager.unbind(m_servers.get());
    // The reverse of construction: the session and holders before the services they use.
    m_hostKeys.reset();
    m_session.reset();
    m_versionCheck.reset();
    m_folderSizes.reset();
    m_notifications.reset();
    m_users.reset();
    m_servers.reset();
    m_accounts.reset();
    m_reachability.reset();
    m_overlay.reset();
}

} // namespace varnok
