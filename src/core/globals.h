#pragma once

#include "global.h"
#include "package_info.h"

#include <QMap>
#include <QString>

class EventBus;
class Logger;
class SupabaseClient;
class Platform;
struct Settings;

// The process-wide services, each set exactly once by globalInit.
extern Global<qint64> appStartAt;
extern Global<EventBus> eventBus;
extern Global<PackageInfo> packageInfo;
extern Global<Logger> logger;
extern Global<SupabaseClient> supabase;
extern Global<QString> userKey;

// Wiring of our own: the settings file and the operating-system layer.
extern Global<Settings> settings;
extern Global<Platform> platform;
