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
#include "utilities/crypto.h"
#include "utilities/logger.h"
#include "services/keys/installation_key.h"
#include "platform/key_protector.h"
#include "startup/startup_failure.h"
#include "utilities/settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryFile>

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

void requireWritableFolder(const QString &folder)
{
    // The store, the boxes and the kept session all live here.
    if (!QDir().mkpath(folder))
        throw StartupFailure(QStringLiteral("the data folder"), folder, QStringLiteral("it cannot be created"));
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-check-XXXXXX")));
    if (!probe.open())
        throw StartupFailure(QStringLiteral("the data folder"), folder, QStringLiteral("it cannot be written: ") + probe.errorString());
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
    // The user's folders: the store, the boxes and the kept session live in a
    // folder of ours in the documents folder, for the user alone.
    if (!pathProvider.isSet())
        pathProvider.set(PathProvider::system());
    const QString documents = pathProvider->documentsDirectory();
    const QString data = dataFolderIn(documents);
    requireWritableFolder(data);
    QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    moveEarlierFiles(documents, data);
    // This installation's random key seals what holds secrets; the device key
    // of earlier versions still opens what they sealed, which is sealed anew.
    const QByteArray deviceKey = safeBoxKey(device.deviceId);
    const QList<QByteArray> legacyKeys{deviceKey};
    const std::unique_ptr<KeyProtector> protector = platform->keyProtector();
    InstallationKey::Result installation;
    try {
        installation = InstallationKey::obtain(QDir(data).filePath(QLatin1String(InstallationKey::fileName)), protector.get(), deviceKey);
    } catch (const std::exception &e) {
        throw StartupFailure(QStringLiteral("the key file"), data, QString::fromUtf8(e.what()));
    }
    if (installation.created)
        logger->i(QStringLiteral("installation key made, kept by ") + installation.protectedBy);
    // Without the key this run keeps its secrets in memory: the files sealed
    // with the kept key are neither read nor replaced, and open at the next start.
    const bool withoutKey = installation.unavailable;
    if (withoutKey) {
        installation.key = Crypto::randomBytes(Crypto::aesKeySize);
        logger->w(QStringLiteral("the key store does not answer: no kept session or remembered password this run"));
    }
    // 6. backend client, which restores a kept session; the session holds tokens
    BackendConfig backendConfig{settings->backendBaseUrl, settings->backendAnonKey,
                                QStringLiteral("varnok_desk/") + packageInfo->version};
    std::unique_ptr<SessionStorage> sessionFile;
    if (withoutKey)
        sessionFile = std::make_unique<MemorySessionStorage>();
    else
        sessionFile = std::make_unique<EncryptedFileSessionStorage>(QDir(data).filePath(QStringLiteral("varnok_desk_session.bin")),
                                                                    installation.key, legacyKeys);
    auto client = std::make_unique<SupabaseClient>(backendConfig, std::move(sessionFile));
    co_await client->initialize();
    supabase.set(std::move(client));
    // 7. local store; its secret properties use the installation key
    try {
        localStore.set(LocalStore::open(data, installation.key, legacyKeys));
    } catch (const std::exception &e) {
        throw StartupFailure(QStringLiteral("the local store"), data, QString::fromUtf8(e.what()));
    }
    // 8. device key
    userKey.set(device.deviceId);
    // 9. the encrypted box "safe"
    safeBox.set(withoutKey ? KeyValueBox::openInMemory()
                           : KeyValueBox::openEncrypted(QDir(data).filePath(QLatin1String(safeBoxFileName)), installation.key, legacyKeys));
    // 10. the plain box, and the preferences store beside it
    box.set(KeyValueBox::openPlain(QDir(data).filePath(QLatin1String(plainBoxFileName))));
    preferences.set(Preferences::open(data));
}

QString dataFolderIn(const QString &documents)
{
    return QDir(documents).filePath(QStringLiteral("varnok_desk"));
}

void moveEarlierFiles(const QString &documents, const QString &data)
{
    // Earlier versions kept their files in the documents folder itself.
    const QStringList names{QStringLiteral("varnok_desk.sqlite"), QStringLiteral("varnok_desk.sqlite-wal"),
                            QStringLiteral("varnok_desk.sqlite-shm"), QLatin1String(safeBoxFileName), QLatin1String(plainBoxFileName),
                            QStringLiteral("varnok_desk_preferences.json"), QStringLiteral("varnok_desk_session.bin")};
    for (const QString &name : names) {
        const QString from = QDir(documents).filePath(name);
        const QString to = QDir(data).filePath(name);
        if (QFile::exists(from) && !QFile::exists(to) && QFile::rename(from, to))
            QFile::setPermissions(to, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

} // namespace varnok
