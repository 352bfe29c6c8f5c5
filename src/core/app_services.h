#pragma once

#include <memory>

namespace varnok {

class AccountSync;
class DbNotificationManager;
class DbServerManager;
class DbUserManager;
class EventBus;
class FolderSizes;
class HostKeys;
class KeyValueBox;
class LocalStore;
class Reachability;
class SessionLifecycle;
class SupabaseClient;
class TsService;
class VersionCheck;
struct PackageInfo;
struct Settings;

// The one object that wires the state holders and the services they compose,
// made once in main after globalInit (and by tests). Construction order is
// the order below: services first, then the holders in the order they listen
// to each other's events, then the session. The global names dbServerManager,
// dbUserManager, dbNotificationManager and appServices refer into it while it
// lives. The operating-system layer stays the global `platform`.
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
    };
    explicit AppServices(Parts parts);
    // From the globals set by globalInit.
    static std::unique_ptr<AppServices> fromGlobals();
    ~AppServices();
    AppServices(const AppServices &) = delete;
    AppServices &operator=(const AppServices &) = delete;

    TsService &overlay() const { return *m_overlay; }
    Reachability &reachability() const { return *m_reachability; }
    AccountSync &accounts() const { return *m_accounts; }
    DbServerManager &servers() const { return *m_servers; }
    DbUserManager &users() const { return *m_users; }
    DbNotificationManager &notifications() const { return *m_notifications; }
    FolderSizes &folderSizes() const { return *m_folderSizes; }
    VersionCheck &versionCheck() const { return *m_versionCheck; }
    SessionLifecycle &session() const { return *m_session; }
    HostKeys &hostKeys() const { return *m_hostKeys; }

private:
    std::unique_ptr<TsService> m_overlay;
    std::unique_ptr<Reachability> m_reachability;
    std::unique_ptr<AccountSync> m_accounts;
    std::unique_ptr<DbServerManager> m_servers;
    std::unique_ptr<DbUserManager> m_users;
    std::unique_ptr<DbNotificationManager> m_notifications;
    std::unique_ptr<FolderSizes> m_folderSizes;
    std::unique_ptr<VersionCheck> m_versionCheck;
    std::unique_ptr<SessionLifecycle> m_session;
    std::unique_ptr<HostKeys> m_hostKeys;
};

} // namespace varnok
