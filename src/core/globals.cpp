/*
 * Gives storage to the process-wide names declared in the header. A Global starts empty, owns what
 * is set into it and throws a StateError when read before that. The headers of the held types are
 * needed here because the destructors of these objects need the complete types.
 */
#include "globals.h"

#include "app_services.h"
#include "models/credentials.h"
#include "models/db_file_manager.h"
#include "models/db_notification_manager.h"
#include "models/db_server_manager.h"
#include "models/db_user_manager.h"

#include "platform/path_provider.h"
#include "platform/platform.h"
#include "services/boxes/key_value_box.h"
#include "services/boxes/preferences.h"
#include "services/backend/supabase_client.h"
#include "services/events.h"
#include "services/local_db/local_store.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

namespace varnok {

Global<qint64> appStartAt;
Global<EventBus> eventBus;
Global<PackageInfo> packageInfo;
Global<Logger> logger;
Global<SupabaseClient> supabase;
Global<LocalStore> localStore;
Global<QString> userKey;
Global<KeyValueBox> safeBox;
Global<KeyValueBox> box;
Global<Settings> settings;
Global<Platform> platform;
Global<PathProvider> pathProvider;
Global<Preferences> preferences;
// AppServices binds these when it is built and unbinds them when it goes; outside that span a read
// throws unless a test factory is set.
GlobalRef<DbUserManager> dbUserManager;
GlobalRef<DbServerManager> dbServerManager;
GlobalRef<DbFileManager> dbFileManager;
GlobalRef<DbNotificationManager> dbNotificationManager;
GlobalRef<Credentials> credentials;
GlobalRef<AppServices> appServices;

} // namespace varnok
