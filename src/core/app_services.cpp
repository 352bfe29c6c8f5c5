#include "app_services.h"

#include "globals.h"
#include "models/credentials.h"
#include "models/db_file_manager.h"
#include "models/db_notification_manager.h"
#include "models/db_server_manager.h"
#include "models/db_user_manager.h"
#include "models/remote_files.h"
#include "package_info.h"
#include "platform/drive_mapper.h"
#include "platform/path_provider.h"
#include "platform/platform.h"
#include "services/account_sync.h"
#include "services/backend/supabase_client.h"
#include "services/boxes/key_value_box.h"
#include "services/download_folder.h"
#include "services/events.h"
#include "services/folder_sizes.h"
#include "services/image_cache.h"
#include "services/local_db/local_store.h"
#include "services/media/media_service.h"
#include "models/profile_editor.h"
#include "platform/sleep_watch.h"
#include "services/network_watch.h"
#include "services/local_db/server.h"
#include "services/reachability.h"
#include "models/roaming.h"
#include "services/ssh/host_keys.h"
#include "services/transfer_service.h"
#include "services/ts_service.h"
#include "services/version_check.h"
#include "session_lifecycle.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

#include <QDir>

namespace varnok {

AppServices::AppServices(Parts parts) : m_bus(parts.bus), m_store(parts.store), m_settings(parts.settings)
{
    // Servers' SSH keys, in the known-hosts file the drive layer gives sshfs too.
    m_hostKeys = std::make_unique<HostKeys>(platform->drives().knownHostsFile());
    m_overlay = std::make_unique<TsService>(parts.settings);
    QObject::connect(m_overlay.get(), &TsService::agentStarted, m_overlay.get(),
                     [](qint64 pid) { platform->drives().trackTsNetProcess(pid); });
    // A server's first key is learnt through the overlay when an agent forwards it.
    m_reachability = std::make_unique<Reachability>(parts.settings, m_hostKeys.get(), [overlay = m_overlay.get()](const Server &server) {
        return server.tsIp4 && !server.tsIp4->isEmpty() ? overlay->forwardedSshPort(*server.tsIp4) : std::nullopt;
    });
    m_accounts = std::make_unique<AccountSync>(parts.backend, parts.store, parts.settings);
    // The server holder listens to the user holder's events: it comes first.
    m_servers = std::make_unique<DbServerManager>(parts.bus, parts.store, *m_accounts, *m_reachability, *m_overlay);
    // The file holder follows the server holder's selection.
    m_downloadFolder = std::make_unique<DownloadFolder>(parts.cacheDirectory.isEmpty() ? PathProvider::systemCacheDirectory()
                                                                                      : parts.cacheDirectory);
    // Not the user's own, it is neither swept nor written: every download says so.
    if (const QString why = m_downloadFolder->check(); !why.isEmpty() && logger.isSet())
        logger->e(QStringLiteral("err on the download folder: ") + why);
    m_downloadFolder->removeOlderThan(); // what earlier runs left behind
    m_files = std::make_unique<DbFileManager>(parts.bus, parts.store);
    m_remoteFiles = std::make_unique<RemoteFiles>();
    // The transfers leave their records with the file holder.
    m_transfers = std::make_unique<TransferService>(*m_downloadFolder, *m_files);
    m_users = std::make_unique<DbUserManager>(parts.bus, parts.store, &parts.backend);
    m_notifications = std::make_unique<DbNotificationManager>(parts.bus, parts.store, parts.backend);
    m_folderSizes = std::make_unique<FolderSizes>(parts.box);
    m_media = std::make_unique<MediaService>([servers = m_servers.get()] { return servers->state(); });
    m_versionCheck = std::make_unique<VersionCheck>(parts.backend, parts.package);
    m_imageCache = std::make_unique<ImageCache>();
    m_profileEditor = std::make_unique<ProfileEditor>(parts.backend, *m_users, *m_imageCache);
    m_credentials = std::make_unique<Credentials>(parts.safeBox);
    m_session = std::make_unique<SessionLifecycle>(parts.bus, parts.backend, *m_credentials, *m_servers, *m_overlay);
    // A laptop moves: new networks and wakes make the servers check their paths again.
    m_network = std::make_unique<NetworkWatch>();
    m_roaming = std::make_unique<Roaming>(parts.bus, *m_servers, *m_network, platform->sleepWatch());

    dbServerManager.bind(*m_servers);
    dbFileManager.bind(*m_files);
    dbUserManager.bind(*m_users);
    dbNotificationManager.bind(*m_notifications);
    varnok::credentials.bind(*m_credentials);
    appServices.bind(*this);
}

std::unique_ptr<AppServices> AppServices::fromGlobals()
{
    const QString cache = pathProvider.isSet() ? pathProvider->cacheDirectory() : QString();
    return std::make_unique<AppServices>(
        Parts{*eventBus, *supabase, *localStore, *safeBox, *box, *varnok::settings, *packageInfo, cache});
}

AppServices::~AppServices()
{
    appServices.unbind(this);
    varnok::credentials.unbind(m_credentials.get());
    dbNotificationManager.unbind(m_notifications.get());
    dbUserManager.unbind(m_users.get());
    dbFileManager.unbind(m_files.get());
    dbServerManager.unbind(m_servers.get());
    // The reverse of construction: the session and holders before the services they use.
    m_roaming.reset();
    m_network.reset();
    m_session.reset();
    m_credentials.reset();
    m_profileEditor.reset();
    m_imageCache.reset();
    m_versionCheck.reset();
    m_media.reset();
    m_folderSizes.reset();
    m_notifications.reset();
    m_users.reset();
    m_transfers.reset();
    m_remoteFiles.reset();
    m_files.reset();
    m_downloadFolder.reset();
    m_servers.reset();
    m_accounts.reset();
    m_reachability.reset();
    m_overlay.reset();
    m_hostKeys.reset();
}

} // namespace varnok
