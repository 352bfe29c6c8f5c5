#include "startup/global_init.h"

#include "globals.h"
#include "platform/path_provider.h"
#include "platform/platform.h"
#include "services/boxes/key_value_box.h"
#include "services/boxes/preferences.h"
#include "services/boxes/safe_box_key.h"
#include "services/backend/session_storage.h"
#include "services/backend/supabase_client.h"
#include "services/events.h"
#include "services/local_db/local_store.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

#include <QDateTime>
#include <QDir>

namespace varnok {

QMap<QString, QString> buildLogLabels(const DeviceInfo &device, const PackageInfo &package)
{
    return {
        {QStringLiteral("application"), QStringLiteral("varnok_desk")},
        {QStringLiteral("app_version"), package.version},
        {QStringLiteral("os"), device.os},
        {QStringLiteral("os_version"), device.displayVersion + QLatin1Char(':') + device.servicePack},
        {QStringLiteral("device"), device.productName + QLatin1Char(':') + device.computerName},
        {QStringLiteral("device_id"), device.productId},
    };
}

QCoro::Task<> globalInit()
{
    // 1. start time
    appStartAt.set(QDateTime::currentMSecsSinceEpoch());
    // 2. event bus
    eventBus.set(std::make_unique<EventBus>());
    // 3. package information
    packageInfo.set(PackageInfo::current());
    // 4. device information and labels
    const DeviceInfo device = co_await platform->deviceInfo();
    const auto labels = buildLogLabels(device, *packageInfo);
    // 5. logger; from here on log lines are shipped
    auto output = std::make_unique<AutoLoggerOutput>(
        labels, LogStoreConfig{settings->logStoreBaseUrl, settings->logStoreUser, settings->logStorePassword});
    logger.set(std::make_unique<Logger>(AutoLoggerFilter{}, AutoLoggerPrinter{}, std::move(output)));
    logger->setConsoleEcho(qEnvironmentVariableIntValue("VARNOK_LOG_CONSOLE") == 1);
    logger->redactor().addSecret(settings->logStorePassword);
    logger->i(QStringLiteral("varnok_desk version ") + packageInfo->version + QLatin1Char('+') + packageInfo->buildNumber);
    // The user's folders (the store, the boxes and the kept session live there).
    if (!pathProvider.isSet())
        pathProvider.set(PathProvider::system());
    const QString documents = pathProvider->documentsDirectory();
    // 6. backend client, which restores a kept session; the session holds
    // tokens, so its file is sealed with the device key
    BackendConfig backendConfig{settings->backendBaseUrl, settings->backendAnonKey,
                                QStringLiteral("varnok_desk/") + packageInfo->version};
    auto sessionFile = std::make_unique<EncryptedFileSessionStorage>(QDir(documents).filePath(QStringLiteral("varnok_desk_session.bin")),
                                                                     safeBoxKey(device.deviceId));
    auto client = std::make_unique<SupabaseClient>(backendConfig, std::move(sessionFile));
    co_await client->initialize();
    supabase.set(std::move(client));
    // 7. local store in the documents folder; its secret properties use the
    // safe box key, made from the same device id that becomes userKey next
    localStore.set(LocalStore::open(documents, safeBoxKey(device.deviceId)));
    // 8. device key
    userKey.set(device.deviceId);
    // 9. the encrypted box "safe"
    safeBox.set(KeyValueBox::openEncrypted(QDir(documents).filePath(QLatin1String(safeBoxFileName)), safeBoxKey(*userKey)));
    // 10. the plain box, and the preferences store beside it
    box.set(KeyValueBox::openPlain(QDir(documents).filePath(QLatin1String(plainBoxFileName))));
    preferences.set(Preferences::open(documents));
}

} // namespace varnok
