#include "globals.h"

#include "platform/platform.h"
#include "services/backend/supabase_client.h"
#include "services/events.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

Global<qint64> appStartAt;
Global<EventBus> eventBus;
Global<PackageInfo> packageInfo;
Global<Logger> logger;
Global<SupabaseClient> supabase;
Global<QString> userKey;
Global<Settings> settings;
Global<Platform> platform;
