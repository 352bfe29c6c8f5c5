#pragma once

#include <QString>

#include <memory>

namespace varnok {

class AccountSync;
class Credentials;
class DbFileManager;
class DownloadFolder;
class DbNotificationManager;
class DbServerManager;
class DbUserManager;
class EventBus;
class FolderSizes;
class HostKeys;
class ImageCache;
class KeyValueBox;
class LocalStore;
class MediaService;
class NetworkWatch;
class ProfileEditor;
class Reachability;
class RemoteFiles;
class Roaming;
class SessionLifecycle;
class SupabaseClient;
class TransferService;
class TsService;
class VersionCheck;
struct PackageInfo;
struct Settings;

// The one object that wires the state holders and the services they compose,
// made once in main after globalInit (and by tests). Construction order is
// the order below: services first, then the holders in the order they listen
// to each other's events, then the session. The global names dbServerManager,
// dbFileManager, dbUserManager, dbNotificationManager, credentials and
// appServices refer into it while it lives. The operating-system layer stays the global `platform`.
class AppServices {
public:
    struct Parts {
        EventBus &bus;
        SupabaseClient &backend;
        LocalStore &store;
        KeyValueBox &safeBox;
        KeyValueBox &box;
        const Settings &settings;
        const PackageInfo &package;
        // Downloads go to a folder of ours inside it; the user's cache folder when empty.
        QString cacheDirectory = {};
    };
    explicit AppServices(Parts parts);
    // From the globals set by globalInit.
    static std::unique_ptr<AppServices> fromGlobals();
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    EventBus &bus() const { return m_bus; }
    LocalStore &store() const { return m_store; }
    const Settings &settings() const { return m_settings; }
    HostKeys &hostKeys() const { return *m_hostKeys; }
    TsService &overlay() const { return *m_overlay; }
    Reachability &reachability() const { return *m_reachability; }
    AccountSync &accounts() const { return *m_accounts; }
    DbServerManager &servers() const { return *m_servers; }
    DbFileManager &files() const { return *m_files; }
    RemoteFiles &remoteFiles() const { return *m_remoteFiles; }
    TransferService &transfers() const { return *m_transfers; }
    DownloadFolder &downloadFolder() const { return *m_downloadFolder; }
    DbUserManager &users() const { return *m_users; }
    DbNotificationManager &notifications() const { return *m_notifications; }
    FolderSizes &folderSizes() const { return *m_folderSizes; }
    MediaService &media() const { return *m_media; }
    VersionCheck &versionCheck() const { return *m_versionCheck; }
    ImageCache &imageCache() const { return *m_imageCache; }
    ProfileEditor &profileEditor() const { return *m_profileEditor; }
    Credentials &credentials() const { return *m_credentials; }
    SessionLifecycle &session() const { return *m_session; }
    NetworkWatch &network() const { return *m_network; }
    Roaming &roaming() const { return *m_roaming; }

private:
    EventBus &m_bus;
    LocalStore &m_store;
    const Settings &m_settings;
    std::unique_ptr<HostKeys> m_hostKeys;
    std::unique_ptr<TsService> m_overlay;
    std::unique_ptr<Reachability> m_reachability;
    std::unique_ptr<AccountSync> m_accounts;
    std::unique_ptr<DbServerManager> m_servers;
    std::unique_ptr<DownloadFolder> m_downloadFolder;
    std::unique_ptr<DbFileManager> m_files;
    std::unique_ptr<RemoteFiles> m_remoteFiles;
    std::unique_ptr<TransferService> m_transfers;
    std::unique_ptr<DbUserManager> m_users;
    std::unique_ptr<DbNotificationManager> m_notifications;
    std::unique_ptr<FolderSizes> m_folderSizes;
    std::unique_ptr<MediaService> m_media;
    std::unique_ptr<VersionCheck> m_versionCheck;
    std::unique_ptr<ImageCache> m_imageCache;
    std::unique_ptr<ProfileEditor> m_profileEditor;
    std::unique_ptr<Credentials> m_credentials;
    std::unique_ptr<SessionLifecycle> m_session;
    std::unique_ptr<NetworkWatch> m_network;
    std::unique_ptr<Roaming> m_roaming;
};

} // namespace varnok
