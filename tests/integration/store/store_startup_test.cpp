/*
 * Takes the application's global start-up through several runs inside one process and checks what
 * each run leaves on disk for the next. start() sets the settings, platform and paths and then
 * runs globalInit(); stop() resets the globals, so another start() acts like the next launch on
 * the same files. Between launches a test can change the device id, the answers of a fake key
 * store or the files themselves. The files are read as raw bytes, and log lines are read back from
 * a log store that the fixture runs.
 */
#include "globals.h"
#include "platform/path_provider.h"
#include "platform/platform.h"
#include "services/backend/supabase_client.h"
#include "services/boxes/key_value_box.h"
#include "services/boxes/preferences.h"
#include "services/events.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "startup/callback_dispatcher.h"
#include "services/boxes/safe_box_key.h"
#include "services/keys/installation_key.h"
#include "platform/key_protector.h"
#include "startup/global_init.h"
#include "utilities/async.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

#include "fixtures/test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// The native platform with a device id of the test's choosing.
class DevicePlatform : public Platform {
public:
    explicit DevicePlatform(QString deviceId) : m_deviceId(std::move(deviceId)) {}
    QString name() const override { return m_native->name(); }
    QCoro::Task<bool> isProcessRunning(qint64 pid) override { return m_native->isProcessRunning(pid); }
    // Finishes at once, so a start-up under test leaves the windows of other processes alone.
    QCoro::Task<> bringExistingInstanceToFront(qint64) override { co_return; }
    // The id comes from the test and not from the machine, so passing another id to start() makes
    // the same folder look as if it had been carried to another device.
    QCoro::Task<DeviceInfo> deviceInfo() override
    {
        DeviceInfo info;
        info.os = QStringLiteral("linux");
        info.deviceId = m_deviceId;
        co_return info;
    }
    QString instanceDirectory() const override { return m_native->instanceDirectory(); }

private:
    // Answers for the name, the process check and the instance directory, which the tests leave as
    // they are on the real system.
    std::unique_ptr<Platform> m_native = Platform::makeNative();
    QString m_deviceId;
};

// A key store the test switches off and on; it keeps its keys across starts.
struct FakeKeyStore {
    // While false, protect() gives nothing and unprotect() reports unavailable, but the keys stay
    // in the map for when it is true again.
    bool answering = true;
    QMap<QByteArray, QByteArray> keys;
    // Counts the calls of unprotect(), those without an answer included, so a test can see how
    // often start-up tried.
    int lookups = 0;
};

// Holds no key itself: the keys live in the shared FakeKeyStore, so the protector made in a later
// start finds what an earlier one stored. The blob handed back to the caller is just the id under
// which the key is kept.
class FakeProtector : public KeyProtector {
public:
    explicit FakeProtector(std::shared_ptr<FakeKeyStore> store) : m_store(std::move(store)) {}
    QString name() const override { return QStringLiteral("fake-store"); }
    bool isAvailable() override { return m_store->answering; }
    std::optional<QByteArray> protect(const QByteArray &key) override
    {
        if (!m_store->answering)
            return std::nullopt;
        // The id follows from the number of keys: the first key gets "1", the second "2". After
        // keys.clear() the count begins at "1" again.
        const QByteArray id = QByteArray::number(m_store->keys.size() + 1);
        m_store->keys.insert(id, key);
        return id;
    }
    Unprotected unprotect(const QByteArray &blob) override
    {
        // Counted before the check below, otherwise a silent store would show no attempts.
        ++m_store->lookups;
        if (!m_store->answering)
            return {Unprotected::Outcome::unavailable, {}};
        // A missing key is a definite answer, unlike unavailable, which says nothing about the
        // key. Start-up treats the two differently: it replaces the key file in the first case and
        // leaves it untouched in the second.
        if (!m_store->keys.contains(blob))
            return {Unprotected::Outcome::missing, {}};
        return {Unprotected::Outcome::opened, m_store->keys.value(blob)};
    }

private:
    std::shared_ptr<FakeKeyStore> m_store;
};

class KeyStorePlatform : public DevicePlatform {
public:
    KeyStorePlatform(QString deviceId, std::shared_ptr<FakeKeyStore> store) : DevicePlatform(std::move(deviceId)), m_store(std::move(store)) {}
    // Each call makes a new protector, and all of them work on the same store, which the test also
    // holds and can switch off between starts.
    std::unique_ptr<KeyProtector> keyProtector() const override { return std::make_unique<FakeProtector>(m_store); }

private:
    std::shared_ptr<FakeKeyStore> m_store;
};

const QString kPassword = QStringLiteral("Acct-Pw-7781-zq");
const QString kToken = QStringLiteral("eyJ0b2tlbi1zZWNyZXQtOTkx");
const QString kPortalPwd = QStringLiteral("Portal-Pw-5523-xk");

} // namespace

class StartupTest : public ::testing::Test {
protected:
    // Lives as long as the test, so files written before stop() are still there for the next
    // start().
    QTemporaryDir root;
    // Receives the log lines of the application under test: start() puts its address into the
    // settings, and logged() searches its entries.
    LogStore logs{Settings::defaults().logStoreUser, Settings::defaults().logStorePassword};

    void SetUp() override { logs.listen(); }
    // Runs after tests that have called stop() themselves too, so stop() has to cope with globals
    // that are already reset.
    void TearDown() override { stop(); }

    QString documents() const { return PathProvider::under(root.path()).documentsDirectory(); }
    QString data() const { return dataFolderIn(documents()); }

    // Needs the globals to be unset, so a second call in one test must follow a stop(). Without a
    // key store the native platform's own key protection applies; with one, the keys go to the
    // fake and outlive the start.
    void start(const QString &deviceId, std::shared_ptr<FakeKeyStore> keyStore = nullptr)
    {
        Settings s = Settings::defaults();
        s.logStoreBaseUrl = logs.baseUrl();
        settings.set(s);
        if (keyStore)
            platform.set(std::make_unique<KeyStorePlatform>(deviceId, std::move(keyStore)));
        else
            platform.set(std::make_unique<DevicePlatform>(deviceId));
        // The settings, platform and paths have to be in place before globalInit(), which is what
        // opens the store and the boxes under this root.
        pathProvider.set(PathProvider::under(root.path()));
        // Blocks until the start-up coroutine has ended, so the tests can use the globals as soon
        // as start() returns.
        blockOn(globalInit());
    }

    // Ends a run by unsetting the globals, which lets the next start() set them again. The logger
    // goes after the boxes, the store and the backend client, and the paths, platform and settings
    // go last.
    void stop()
    {
        // The log output must not go while a push still runs.
        if (logger.isSet())
            waitUntil([] { return logger->output()->inFlight() == 0; });
        // Gives events that are already queued a chance to run while the globals they may use
        // still exist.
        QCoreApplication::processEvents();
        preferences.resetForTests();
        box.resetForTests();
        safeBox.resetForTests();
        userKey.resetForTests();
        localStore.resetForTests();
        supabase.resetForTests();
        logger.resetForTests();
        packageInfo.resetForTests();
        eventBus.resetForTests();
        appStartAt.resetForTests();
        pathProvider.resetForTests();
        platform.resetForTests();
        settings.resetForTests();
    }

    // Log lines reach the log store over a push that runs on its own time, so this polls for the
    // text and gives false only when waitUntil() gives up.
    bool logged(const QString &needle)
    {
        return waitUntil([&] {
            for (const auto &entry : logs.entries())
                if (entry.line.contains(needle))
                    return true;
            return false;
        });
    }

    // Every file in the documents folder, as raw bytes (the store's -wal and -shm included).
    QMap<QString, QByteArray> folderBytes() const
    {
        // The key is the bare file name without its folder, so tests can look a file up by names
        // such as safeBoxFileName.
        QMap<QString, QByteArray> files;
        QDirIterator it(documents(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                files.insert(it.fileName(), f.readAll());
        }
        return files;
    }

    // Looks for each secret in two encodings, since text may be written as UTF-8 or straight from
    // a QString's memory, which is UTF-16.
    void expectNoSecretInClear()
    {
        const auto files = folderBytes();
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            for (const QString &secret : {kPassword, kToken, kPortalPwd}) {
                // The size is in bytes, two for each UTF-16 unit: the 15 characters of kPassword
                // make 30 bytes.
                const QByteArray utf16(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2);
                EXPECT_FALSE(it.value().contains(secret.toUtf8())) << secret.toStdString() << " in " << it.key().toStdString();
                EXPECT_FALSE(it.value().contains(utf16)) << secret.toStdString() << " (UTF-16) in " << it.key().toStdString();
            }
        }
    }
};

// The second start is what proves that the values were saved: by then the box and preference
// objects of the first run are gone, so both can only come from the files.
TEST_F(StartupTest, OpensTheStoreAndTheBoxesInTheDocumentsFolder)
{
    start(QStringLiteral("device-a"));
    EXPECT_EQ(*userKey, QStringLiteral("device-a"));
    EXPECT_EQ(QFileInfo(localStore->filePath()).absolutePath(), QFileInfo(data()).absoluteFilePath());
    EXPECT_EQ(safeBox->filePath(), QDir(data()).filePath(QLatin1String(safeBoxFileName)));
    EXPECT_EQ(box->filePath(), QDir(data()).filePath(QLatin1String(plainBoxFileName)));
    EXPECT_TRUE(supabase.isSet());
    box->write(QStringLiteral("/home/user"), QStringLiteral("12 MB"));
    preferences->setLanguage(QStringLiteral("en"));
    stop();

    start(QStringLiteral("device-a"));
    EXPECT_EQ(box->readText(QStringLiteral("/home/user")), QStringLiteral("12 MB"));
    EXPECT_EQ(preferences->language(), QStringLiteral("en"));
    // Starting twice in one run is an error: every global is set once.
    EXPECT_THROW(blockOn(globalInit()), StateError);
}

// The folder is searched twice, once with the store open and its log present and once after
// everything has closed, because closing can move pages from the log into the main file.
TEST_F(StartupTest, SecretsNeverReachTheFolderInClear)
{
    start(QStringLiteral("device-a"));
    auto user = std::make_shared<User>(QStringLiteral("u"));
    auto acct = std::make_shared<LocalAcct>();
    acct->username = QStringLiteral("alice");
    acct->password = kPassword;
    auto server = std::make_shared<Server>();
    server->portalPwd = kPortalPwd;
    server->portalHttpToken = kToken;
    acct->server.set(server);
    user->localAccts.add(acct);
    // Only the user is put, yet the account and its server are read back below, so put() takes the
    // linked records along.
    localStore->writeTxn([&] { localStore->put(user); });
    // Rewrite them a few times so older page images sit in the log too.
    for (int i = 0; i < 5; ++i)
        localStore->writeTxn([&] { localStore->put(server); });
    safeBox->write(QStringLiteral("login-pwd"), kPassword);
    safeBox->write(QStringLiteral("srv-ssh-auth"), kPortalPwd);
    safeBox->write(QStringLiteral("logout"), false);
    box->write(QStringLiteral("/share"), QStringLiteral("1 GB"));

    // Makes sure the log file exists at this point; without it the search below would not cover
    // the older page images.
    ASSERT_TRUE(folderBytes().contains(LocalStore::fileName() + QStringLiteral("-wal")));
    expectNoSecretInClear();

    // The same device reads all of it back on its next start.
    stop();
    expectNoSecretInClear();
    start(QStringLiteral("device-a"));
    EXPECT_EQ(safeBox->readText(QStringLiteral("login-pwd")), kPassword);
    EXPECT_EQ(safeBox->readBool(QStringLiteral("logout")), false);
    // Reads by the id that the first run's put() gave to the account object, which the test still
    // holds across the restart.
    const auto read = localStore->get<LocalAcct>(acct->id);
    EXPECT_EQ(read->password, kPassword);
    EXPECT_EQ(localStore->load(read->server)->portalHttpToken, kToken);
}

// Writes a box and an account as device-a, then starts on the same folder as device-b. The new run
// must come up with an empty box and without the password, and must not destroy what it cannot
// read.
TEST_F(StartupTest, ABoxFromAnotherDeviceIsKeptAside)
{
    start(QStringLiteral("device-a"));
    safeBox->write(QStringLiteral("login-email"), QStringLiteral("a@b.c"));
    auto acct = std::make_shared<LocalAcct>();
    acct->password = kPassword;
    acct->username = QStringLiteral("alice");
    localStore->writeTxn([&] { localStore->put(acct); });
    // Taken while device-a's box is still in place, for a byte-by-byte comparison with the file
    // that device-b sets aside.
    const QByteArray written = folderBytes().value(QLatin1String(safeBoxFileName));
    stop();

    start(QStringLiteral("device-b"));
    EXPECT_TRUE(safeBox->keys().isEmpty());
    const QString aside = safeBox->keptAsidePath();
    ASSERT_FALSE(aside.isEmpty());
    QFile kept(aside);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Equal bytes show that the box was moved and not rewritten, so its own key could still open
    // it.
    EXPECT_EQ(kept.readAll(), written);
    EXPECT_TRUE(logged(QStringLiteral("Box varnok_desk_safe.box cannot be read")));
    // The store opens; the other device's secrets read as absent, the rest is there.
    const auto read = localStore->get<LocalAcct>(acct->id);
    EXPECT_FALSE(read->password);
    EXPECT_EQ(read->username, QStringLiteral("alice"));
    EXPECT_TRUE(logged(QStringLiteral("Secret LocalAcct.password of record")));
}

// The background entry point gets nothing but the paths here, with no settings and no platform, so
// anything more it needed would have to be set by itself. The unset globals below show how little
// it opens.
TEST_F(StartupTest, CallbackDispatcherOpensOnlyItsBusAndTheStore)
{
    pathProvider.set(PathProvider::under(root.path()));
    callbackDispatcher();
    EXPECT_TRUE(eventBus.isSet());
    ASSERT_TRUE(localStore.isSet());
    EXPECT_EQ(QFileInfo(localStore->filePath()).absolutePath(), QFileInfo(data()).absoluteFilePath());
    EXPECT_FALSE(logger.isSet());
    EXPECT_FALSE(safeBox.isSet());
    EXPECT_FALSE(box.isSet());
    EXPECT_FALSE(userKey.isSet());
    localStore->writeTxn([&] { localStore->put(std::make_shared<User>(QStringLiteral("bg"))); });
    EXPECT_TRUE(localStore->userBySupabaseId(QStringLiteral("bg")));
}

// Checks two things on the files of a finished run: their permissions, and that the device id
// alone does not yield the key that opens the box.
TEST_F(StartupTest, OurFilesAreForTheUserAloneAndSealedWithTheInstallationKey)
{
    start(QStringLiteral("device-a"));
    safeBox->write(QStringLiteral("login-pwd"), kPassword);
    box->write(QStringLiteral("/share"), QStringLiteral("1 GB"));
    auto acct = std::make_shared<LocalAcct>();
    acct->password = kPassword;
    localStore->writeTxn([&] { localStore->put(acct); });
    stop();

    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // Every permission bit of the group and of others. The folder must have none of them set.
    const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                        | QFileDevice::WriteOther | QFileDevice::ExeOther;
    EXPECT_EQ(QFileInfo(data()).permissions() & others, QFileDevice::Permissions());
    for (const QString &name : {QString::fromLatin1(InstallationKey::fileName), QString::fromLatin1(safeBoxFileName),
                                QString::fromLatin1(plainBoxFileName), LocalStore::fileName(), QStringLiteral("varnok_desk_session.bin")}) {
        const QFileInfo file(QDir(data()).filePath(name));
        if (!file.exists() && name == QStringLiteral("varnok_desk_session.bin"))
            continue; // nobody signed in
        ASSERT_TRUE(file.exists()) << name.toStdString();
        // permissions() also reports what the current user may do, in flags of its own, so the
        // mask keeps only the owner, group and other bits. Mode 0600 passes; 0644 would leave
        // ReadGroup and ReadOther set and fail.
        EXPECT_EQ(file.permissions() & (ownerOnly | others), ownerOnly) << name.toStdString();
    }

    // What the machine id alone gives (the key of earlier versions) opens nothing.
    const QString copy = QDir(root.path()).filePath(QStringLiteral("copy.box"));
    // Opening a box with a key that does not fit moves the file aside, so the attempt is made on a
    // copy.
    ASSERT_TRUE(QFile::copy(QDir(data()).filePath(QLatin1String(safeBoxFileName)), copy));
    auto withDeviceKey = KeyValueBox::openEncrypted(copy, safeBoxKey(QStringLiteral("device-a")));
    EXPECT_TRUE(withDeviceKey->keys().isEmpty());
    EXPECT_FALSE(withDeviceKey->keptAsidePath().isEmpty());
}

TEST_F(StartupTest, FilesOfAnEarlierVersionMoveInAndAreSealedAnew)
{
    // An earlier version: the box in the documents folder, sealed with the device key.
    QDir().mkpath(documents());
    const QString earlier = QDir(documents()).filePath(QLatin1String(safeBoxFileName));
    {
        // The inner scope closes this box before start() looks for the file.
        auto old = KeyValueBox::openEncrypted(earlier, safeBoxKey(QStringLiteral("device-a")));
        old->write(QStringLiteral("login-email"), QStringLiteral("a@b.c"));
    }
    QFile::setPermissions(earlier, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);

    start(QStringLiteral("device-a"));
    EXPECT_EQ(safeBox->readText(QStringLiteral("login-email")), QStringLiteral("a@b.c"));
    // The box was moved, not copied: no file under the old key stays behind in the documents
    // folder.
    EXPECT_FALSE(QFile::exists(earlier));
    stop();

    const QString copy = QDir(root.path()).filePath(QStringLiteral("copy.box"));
    ASSERT_TRUE(QFile::copy(QDir(data()).filePath(QLatin1String(safeBoxFileName)), copy));
    // The copy opens as empty with the device key, although that key sealed the original, so the
    // box in the data folder must have been sealed with another key.
    EXPECT_TRUE(KeyValueBox::openEncrypted(copy, safeBoxKey(QStringLiteral("device-a")))->keys().isEmpty());
}

TEST_F(StartupTest, AStoreThatCannotBeOpenedIsMovedAsideAndAFreshOneStarts)
{
    QDir().mkpath(data());
    QFile broken(QDir(data()).filePath(LocalStore::fileName()));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // Two times 4096 bytes of the letter x are not a database, so the store cannot open the file.
    broken.write(QByteArray(8192, 'x'));
    broken.close();

    start(QStringLiteral("device-a"));
    ASSERT_TRUE(localStore.isSet());
    localStore->writeTxn([&] { localStore->put(std::make_shared<User>(QStringLiteral("fresh"))); });
    EXPECT_TRUE(localStore->userBySupabaseId(QStringLiteral("fresh")));
    const QStringList aside = QDir(data()).entryList({LocalStore::fileName() + QStringLiteral("*")}, QDir::Files);
    EXPECT_GT(aside.size(), 1) << aside.join(u' ').toStdString();
}

// Goes through four starts on one folder and one fake store: answering, silent, answering again,
// and answering but emptied of its keys. The silent start must change nothing on disk, which the
// third start confirms by reading the old secret.
TEST_F(StartupTest, AKeyStoreThatDoesNotAnswerLeavesTheKeyFileAndTheSecretsForTheNextStart)
{
    auto keyStore = std::make_shared<FakeKeyStore>();
    start(QStringLiteral("device-a"), keyStore);
    safeBox->write(QStringLiteral("login-pwd"), kPassword);
    stop();
    const QString keyFile = QDir(data()).filePath(QLatin1String(InstallationKey::fileName));
    // The state to which the silent run is compared, taken after stop() so that no open file can
    // still change.
    const QMap<QString, QByteArray> before = folderBytes();
    ASSERT_TRUE(before.contains(QLatin1String(InstallationKey::fileName)));

    // A locked keyring, no session bus: the run goes on without the remembered secrets.
    keyStore->answering = false;
    keyStore->lookups = 0;
    start(QStringLiteral("device-a"), keyStore);
    // The counter was set to zero just before, so these are the attempts of this start alone:
    // three calls without an answer, after which start-up goes on.
    EXPECT_EQ(keyStore->lookups, 3); // waited for, briefly
    EXPECT_FALSE(safeBox->readText(QStringLiteral("login-pwd")));
    // With no key at hand the box lives in memory, so the write below lasts for this run and does
    // not replace the sealed password in the file.
    EXPECT_TRUE(safeBox->isInMemory());
    safeBox->write(QStringLiteral("login-pwd"), QStringLiteral("this-run-only"));
    EXPECT_TRUE(logged(QStringLiteral("does not answer")));
    stop();
    const QMap<QString, QByteArray> during = folderBytes();
    EXPECT_EQ(during.value(QLatin1String(InstallationKey::fileName)), before.value(QLatin1String(InstallationKey::fileName)));
    EXPECT_EQ(during.value(QLatin1String(safeBoxFileName)), before.value(QLatin1String(safeBoxFileName)));
    // A file set aside carries "unreadable" in its name; none may appear merely because the store
    // was silent.
    for (const QString &name : during.keys())
        EXPECT_FALSE(name.contains(QLatin1String("unreadable"))) << name.toStdString();

    // The store is back: the old key, the old secrets.
    keyStore->answering = true;
    start(QStringLiteral("device-a"), keyStore);
    EXPECT_EQ(safeBox->readText(QStringLiteral("login-pwd")), kPassword);
    stop();

    // A key the store answers as gone is another matter: set aside, a new key.
    keyStore->keys.clear();
    // The emptied map makes unprotect() report missing, so this start sets the key file aside and
    // writes a new one under the usual name.
    start(QStringLiteral("device-a"), keyStore);
    EXPECT_FALSE(safeBox->readText(QStringLiteral("login-pwd")));
    const QStringList aside = QDir(data()).entryList({QLatin1String(InstallationKey::fileName) + QStringLiteral(".unreadable-*")}, QDir::Files);
    // Exactly one file also shows that the silent start before did not set a key aside.
    EXPECT_EQ(aside.size(), 1);
    EXPECT_TRUE(QFile::exists(keyFile));
}
