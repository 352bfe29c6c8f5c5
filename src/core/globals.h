#pragma once

#include "global.h"
#include "package_info.h"

#include <QMap>
#include <QString>

namespace varnok {

class EventBus;
class SupabaseClient;
class Platform;
class PathProvider;
class LocalStore;
class KeyValueBox;
class Preferences;
class DbServerManager;
class DbFileManager;
class DbUserManager;
class DbNotificationManager;
class Credentials;
class AppServices;
struct Settings;

// The process-wide services, each set exactly once by globalInit.
extern Global<qint64> appStartAt;
extern Global<EventBus> eventBus;
extern Global<PackageInfo> packageInfo;
extern Global<SupabaseClient> supabase;
extern Global<LocalStore> localStore;
extern Global<QString> userKey;
extern Global<KeyValueBox> safeBox;
extern Global<KeyValueBox> box;

// Wiring of our own: the settings file and the operating-system layer.
extern Global<Settings> settings;
extern Global<Platform> platform;
// The user's folders; globalInit takes the system's when none was set before.
extern Global<PathProvider> pathProvider;
// The key-value preferences store (the chosen language), opened by globalInit.
extern Global<Preferences> preferences;

// State holders and the services pages use, made in this order by the wiring
// (AppServices) once the services above are set; these names refer into it.
extern GlobalRef<DbServerManager> dbServerManager;
extern GlobalRef<DbFileManager> dbFileManager;
extern GlobalRef<DbUserManager> dbUserManager;
extern GlobalRef<DbNotificationManager> dbNotificationManager;
extern GlobalRef<Credentials> credentials;
extern GlobalRef<AppServices> appServices;

} // namespace varnok
