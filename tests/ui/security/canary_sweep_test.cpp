// Unique canaries for every secret, the client's real start-up and flows, and
// then a search of every place a secret could leave by: the log store, the
// devstack's request log, the client's stdout and stderr, every file under its
// folders (raw, and opened with every key derivable from public inputs), the
// command lines and environments of its child processes, and the permissions
// of its own files and folders.
#include "canary_sweep.h"
#include "child_watch.h"

#include "app/assets.h"
#include "app/my_app.h"
#include "app/ui_globals.h"
#include "app_services.h"
#include "backend/backend.h"
#include "backend/backend_store.h"
#include "demo_data.h"
#include "devstack.h"
#include "durations.h"
#include "globals.h"
#include "log_store.h"
#include "models/db_file_manager.h"
#include "models/db_notification_manager.h"
#include "models/db_user_manager.h"
#include "models/remote_files.h"
#include "services/boxes/preferences.h"
#include "services/local_db/local_store.h"
#include "app/router.h"
#include "app/localizations.h"
#include "models/db_server_manager.h"
#include "peers_component.h"
#include "platform/device_info.h"
#include "platform/path_provider.h"
#include "platform/platform.h"
#include "services/backend/supabase_client.h"
#include "services/boxes/key_value_box.h"
#include "services/boxes/safe_box_key.h"
#include "services/events.h"
#include "services/local_db/server.h"
#include "services/transfer_service.h"
#include "session_lifecycle.h"
#include "startup/global_init.h"
#include "utilities/async.h"
#include "utilities/auto_logger_output.h"
#include "utilities/crypto.h"
#include "utilities/logger.h"
#include "utilities/settings.h"
#include "widgets/check_box.h"
#include "widgets/text_field.h"
#include "pages/term_page.h"
#include "services/ssh/ssh_shell.h"
#include "terminal/terminal_emulator.h"
#include "services/local_db/path_item.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include "fixtures/test_support.h"
#include "fixtures/test_namespaces.h"

namespace {

QHostAddress moveTo(int octet, const QHostAddress &a)
{
    return QHostAddress((a.toIPv4Address() & 0xFFFF00FFu) | (quint32(octet) << 8));
}

// Sends fd 1 and 2 to files while it lives.
class OutputCapture {
public:
    explicit OutputCapture(const QString &folder)
        : m_out(QDir(folder).filePath(QStringLiteral("stdout.txt"))), m_err(QDir(folder).filePath(QStringLiteral("stderr.txt")))
    {
        std::fflush(stdout);
        std::fflush(stderr);
        m_savedOut = dup(1);
        m_savedErr = dup(2);
        std::freopen(m_out.toLocal8Bit().constData(), "w", stdout);
        std::freopen(m_err.toLocal8Bit().constData(), "w", stderr);
    }
    ~OutputCapture()
    {
        restore();
        // Failures reported while captured are shown after all.
        if (::testing::Test::HasFailure()) {
            const QByteArray captured = out();
            std::fwrite(captured.constData(), 1, size_t(captured.size()), stdout);
        }
    }
    void restore()
    {
        if (m_savedOut < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(m_savedOut, 1);
        dup2(m_savedErr, 2);
        close(m_savedOut);
        close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }
    QByteArray out() const { return readAll(m_out); }
    QByteArray err() const { return readAll(m_err); }

private:
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QString m_out, m_err;
    int m_savedOut = -1, m_savedErr = -1;
};

} // namespace

class CanarySweepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString tag = QString::number(QRandomGenerator::global()->generate64(), 36);
        cloudPassword = QStringLiteral("cnrycloud") + tag;
        logStorePassword = QStringLiteral("cnrylogs") + tag;
        for (const auto &s : devstack::demo::servers)
            sweep.add(QStringLiteral("portal and SSH password of ") + QLatin1String(s.hostname), QLatin1String(s.password));
        sweep.add(QStringLiteral("cloud password"), cloudPassword);
        sweep.add(QStringLiteral("log-store password"), logStorePassword);

        // Every folder of the client below one root: documents (the data), temporary, downloads, config, data, cache.
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            savedEnv.insert(name, qgetenv(name));
        qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toLocal8Bit());
        qputenv("XDG_DATA_HOME", root.filePath(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toLocal8Bit());
        qputenv("XDG_STATE_HOME", root.filePath(QStringLiteral("state")).toLocal8Bit());
        // The toolkit's test folders would put the data folder (the known host keys) outside the root.
        QStandardPaths::setTestModeEnabled(false);
        // Every log line on stderr too: the console echo must be as clean as the shipped lines.
        qputenv("VARNOK_LOG_CONSOLE", "1");

        const int first = 140 + int(getpid() % 50);
        QString error;
        for (int attempt = 0; attempt < 30 && !devstackInstance; ++attempt) {
            const int octet = 140 + (first - 140 + attempt) % 100;
            state = std::make_unique<QTemporaryDir>();
            devstack::DevstackOptions options = devstack::DevstackOptions::defaults();
            options.stateDir = state->path();
            options.port = 0;
            options.demoPassword = cloudPassword;
            options.logStorePassword = logStorePassword;
            auto instance = std::make_unique<devstack::Devstack>(options);
            devstack::DemoPeersOptions peerOptions;
            peerOptions.mapAddress = [octet](const QHostAddress &a) { return moveTo(octet, a); };
            peerOptions.demoVideo = false;
            peerOptions.ssh = true;
            instance->addComponent(std::make_unique<devstack::PeersComponent>(peerOptions));
            if (instance->start(&error)) {
                devstackInstance = std::move(instance);
                prefix = QStringLiteral("127.0.%1.").arg(octet);
            }
        }
        ASSERT_TRUE(devstackInstance) << error.toStdString();
        for (const QVariantMap &row : devstackInstance->backend().store().query(QStringLiteral("SELECT id, details FROM server_profile"))) {
            QString details = row.value(QStringLiteral("details")).toString();
            details.replace(QStringLiteral("127.0.0."), prefix);
            devstackInstance->backend().store().execute(QStringLiteral("UPDATE server_profile SET details = ? WHERE id = ?"),
                                                        {details, row.value(QStringLiteral("id"))});
        }
    }

    void TearDown() override
    {
        for (auto it = savedEnv.cbegin(); it != savedEnv.cend(); ++it)
            it.value().isNull() ? qunsetenv(it.key().constData()) : qputenv(it.key().constData(), it.value());
        qunsetenv("VARNOK_LOG_CONSOLE");
        QStandardPaths::setTestModeEnabled(true);
    }

    QTemporaryDir root;
    QTemporaryDir outputs;
    std::unique_ptr<QTemporaryDir> state;
    std::unique_ptr<devstack::Devstack> devstackInstance;
    QString prefix;
    QMap<QByteArray, QByteArray> savedEnv;
    QString cloudPassword;
    QString logStorePassword;
    CanarySweep sweep;
};

TEST_F(CanarySweepTest, NoCanaryLeavesTheClient)
{
    devstack::Devstack &ds = *devstackInstance;
    ChildWatch children;

    std::unique_ptr<OutputCapture> capture = std::make_unique<OutputCapture>(outputs.path());
    std::unique_ptr<AppServices> services;
    std::unique_ptr<MyApp> app;
    {
        // The real start-up: settings as the devstack wrote them, the user's folders below the root.
        const devstack::ClientSettings &written = ds.clientSettings();
        Settings s = Settings::defaults();
        s.backendBaseUrl = written.backendBaseUrl;
        s.backendAnonKey = written.backendAnonKey;
        s.logStoreBaseUrl = written.logStoreBaseUrl;
        s.logStoreUser = written.logStoreUser;
        s.logStorePassword = written.logStorePassword;
        s.coordinationApiUrl = written.coordinationApiUrl;
        s.coordinationControlUrl = written.coordinationControlUrl;
        s.serverAccountMailDomain = written.serverAccountMailDomain;
        s.internetProbeUrl = written.internetProbeUrl;
        s.assetBundleDir = written.assetBundleDir;
        settings.set(s);
        platform.set(Platform::makeNative());
        pathProvider.set(PathProvider::under(root.path()));
        blockOn(globalInit());
        localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));
        services = AppServices::fromGlobals();
    }
    const DeviceInfo device = blockOn(platform->deviceInfo());

    int startups = 0;
    QObject listener;
    eventBus->on<StartupDoneEvent>(&listener, [&startups](const StartupDoneEvent &) { ++startups; });

    // Sign-in through the page, remember-me on.
    app = std::make_unique<MyApp>(QStringLiteral("/login"));
    app->resize(900, 650);
    app->show();
    ASSERT_TRUE(waitUntil([&] { return app->findChild<TextField *>(QStringLiteral("loginEmail")) != nullptr; }));
    auto *remember = app->findChild<QWidget *>(QStringLiteral("rememberMe"));
    ASSERT_NE(remember, nullptr);
    app->findChild<TextField *>(QStringLiteral("loginEmail"))->setText(QString::fromLatin1(devstack::demo::userEmail));
    app->findChild<TextField *>(QStringLiteral("loginPassword"))->setText(cloudPassword);
    QTest::mouseClick(app->findChild<QPushButton *>(QStringLiteral("loginButton")), Qt::LeftButton);

    // The server chain: reachability, the overlay for the remote server, portal tokens, websockets.
    ASSERT_TRUE(waitUntil([&] { return startups > 0; }, std::chrono::seconds(60))) << "the start-up chain did not end";
    const std::optional<AuthSession> session = supabase->currentSession();
    ASSERT_TRUE(session.has_value());
    sweep.add(QStringLiteral("access token"), session->accessToken);
    sweep.add(QStringLiteral("refresh token"), session->refreshToken);
    ASSERT_TRUE(waitUntil([&] {
        for (const auto &server : dbServerManager->state())
            if (server->portalHttpToken)
                return true;
        return false;
    }, std::chrono::seconds(30)));
    spinFor(std::chrono::seconds(1));

    // A transfer: the first file found below the home folders comes down to the cache folder.
    const std::shared_ptr<Server> selected = dbServerManager->selectedServer();
    ASSERT_TRUE(selected);
    {
        std::shared_ptr<PathItem> file;
        // On a busy machine the LAN probe may time out and the server come up over the
        // overlay, then move back to its LAN when checked again: a listing during that
        // move fails, so the search is tried again for a while.
        const auto findFile = [&] {
            QStringList folders{QStringLiteral("/home")};
            for (int depth = 0; depth < 4 && !file && !folders.isEmpty(); ++depth) {
                QStringList next;
                for (const QString &folder : std::as_const(folders)) {
                    const auto items = blockOn(services->remoteFiles().list(selected, folder, false));
                    for (const auto &item : items.value_or(PathItemList{})) {
                        if (!item->isFolder && !file)
                            file = item;
                        else if (item->isFolder && item->path)
                            next << *item->path;
                    }
                }
                folders = next;
            }
            return file != nullptr;
        };
        ASSERT_TRUE(waitUntil([&] { return selected->portalHttpToken && findFile(); }, std::chrono::seconds(40)))
            << "no file on the server to transfer";
        EXPECT_TRUE(blockOn(services->transfers().downloadFileByHttp(file, selected, [] {})));
    }

    // A terminal session on the selected server, its credentials remembered.
    tabIndexOnHomePage->setValue(2);
    TermPage *term = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        term = app->findChild<TermPage *>(QStringLiteral("termPage"));
        return term && term->isVisible() && app->findChild<TextField *>(QStringLiteral("sshPassword"));
    }, std::chrono::seconds(10)));
    QString sshPassword;
    for (const auto &s : devstack::demo::servers)
        if (selected->supabaseId == QLatin1String(s.id))
            sshPassword = QLatin1String(s.password);
    // The form starts with the device's default user; the demo account is another.
    if (auto *name = app->findChild<TextField *>(QStringLiteral("sshUserName")))
        name->setText(QStringLiteral("demo"));
    if (auto *keep = app->findChild<CheckBox *>(QStringLiteral("sshRemember")); keep && !keep->isChecked())
        keep->setChecked(true);
    app->findChild<TextField *>(QStringLiteral("sshPassword"))->setText(sshPassword);
    QWidget *connectButton = app->findChild<QWidget *>(QStringLiteral("sshConnect"));
    ASSERT_NE(connectButton, nullptr);
    QTest::mouseClick(connectButton, Qt::LeftButton, Qt::NoModifier, connectButton->rect().center());
    EXPECT_TRUE(waitUntil([&] { return term->shell() && term->shell()->state() == SshShell::State::open; }, std::chrono::seconds(20)))
        << "the terminal session did not open: " << [&] {
               QStringList lines;
               for (int l = 0; l < term->terminal()->rows(); ++l)
                   lines << term->terminal()->lineText(l);
               return (selected->name.value_or(QString()) + QLatin1Char(' ') + selected->portalSsh.value_or(QString()) + QLatin1Char('\n')
                       + lines.join(QLatin1Char('\n')).trimmed()).toStdString();
           }();
    spinFor(std::chrono::seconds(1));

    // A drive: the first folder of the dashboard's panel, mounted with sshfs (the password on its input).
    tabIndexOnHomePage->setValue(0);
    QWidget *folder = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        folder = app->findChild<QWidget *>(QStringLiteral("folderItem0"));
        return folder && folder->isVisible();
    }, std::chrono::seconds(10)));
    QTest::mouseClick(folder, Qt::LeftButton, Qt::NoModifier, folder->rect().center());
    const auto mounted = [&] {
        QFile table(QStringLiteral("/proc/self/mounts"));
        return table.open(QIODevice::ReadOnly) && table.readAll().contains(QDir(root.path()).filePath(QStringLiteral("data")).toLocal8Bit());
    };
    const bool sshfsRan = waitUntil([&] {
        for (const ChildWatch::Child &child : children.seen())
            if (child.command == QLatin1String("sshfs"))
                return true;
        return false;
    }, std::chrono::seconds(15));
    EXPECT_TRUE(sshfsRan) << "sshfs was not started for the drive";
    const bool driveMounted = waitUntil(mounted, std::chrono::seconds(15));
    spinFor(std::chrono::seconds(1));

    // The portal tokens as they are now, and the keys the coordination server issued.
    for (const auto &server : dbServerManager->state())
        if (server->portalHttpToken)
            sweep.add(QStringLiteral("portal token of ") + server->name.value_or(QStringLiteral("a server")), *server->portalHttpToken);
    int preauthKeys = 0;
    for (QDirIterator it(state->path(), {QStringLiteral("preauth_keys.json")}, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile keys(it.next());
        if (keys.open(QIODevice::ReadOnly))
            for (const QString &key : QJsonDocument::fromJson(keys.readAll()).object().keys()) {
                sweep.add(QStringLiteral("pre-authorisation key"), key);
                ++preauthKeys;
            }
    }
    EXPECT_GT(preauthKeys, 0) << "no pre-authorisation key was issued: the overlay was not brought up";

    // Sign-out, then the window closes.
    services->session().signOut();
    spinFor(std::chrono::seconds(2));
    app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    services->session().teardown();
    logger->output()->drain(std::chrono::milliseconds(3000));
    spinFor(std::chrono::milliseconds(300));
    children.stop();
    capture->restore();

    QStringList findings;
    // The log store's entries.
    findings << sweep.find(QStringLiteral("log store"), QJsonDocument(ds.logStore().entriesJson()).toJson());
    EXPECT_GT(ds.logStore().entries().size(), 0) << "no log line was shipped: the search of the log store proves nothing";
    // The request log keeps no credential of its own (only its kind), so any canary in it is a leak.
    findings << sweep.find(QStringLiteral("devstack request log"), QJsonDocument(ds.requestLog().toJson()).toJson());
    findings << sweep.find(QStringLiteral("stdout"), capture->out());
    findings << sweep.find(QStringLiteral("stderr"), capture->err());
    EXPECT_FALSE(capture->err().isEmpty()) << "nothing on stderr: the console echo was off";
    // Files, raw and opened with the keys anyone can make: the device key (from
    // the machine id), a zero key, and the keys written into this test's code.
    const QList<QByteArray> publicKeys{safeBoxKey(device.deviceId), QByteArray(32, '\0')};
    findings << sweep.findInFiles(root.path(), publicKeys);
    // Child processes: their command lines and environments.
    EXPECT_GT(children.seen().size(), 0) << "no child process was seen";
    // The agent's interface takes its pre-authorisation key as "-key <key>": that one is excepted.
    int exceptedAgentKeys = 0;
    for (const ChildWatch::Child &child : children.seen()) {
        findings << sweep.find(QStringLiteral("environment of ") + child.command, child.environment);
        for (const QString &found : sweep.find(QStringLiteral("command line of ") + child.command, child.commandLine)) {
            if (child.command == QLatin1String("varnok-net") && found.endsWith(QLatin1String(": pre-authorisation key")))
                ++exceptedAgentKeys;
            else
                findings << found;
        }
    }
    // Owner-only files and folders of the client's own (the user's folders above them are the user's).
    QStringList loose = CanarySweep::looseModes(QDir(root.path()).filePath(QStringLiteral("documents/varnok_desk")));
    loose << CanarySweep::looseModes(QDir(root.path()).filePath(QStringLiteral("data/varnok_desk")));
    // The cache folder, with the download folder and the files that came down into it.
    const QString cache = PathProvider::under(root.path()).cacheDirectory();
    EXPECT_TRUE(QDir(cache + QStringLiteral("/varnok_desk_downloads")).exists()) << "the transfer did not land in the cache folder";
    loose << CanarySweep::looseModes(cache);
    EXPECT_TRUE(loose.isEmpty()) << loose.join(QLatin1Char('\n')).toStdString();

    QStringList commands;
    for (const ChildWatch::Child &child : children.seen())
        commands << child.command;
    std::printf("canaries: %d, files searched: %d, agent command lines with their key (excepted): %d, child processes: %d (%s), "
                "drive mounted: %s, log entries: %d, request log entries: %d\n",
                int(sweep.size()), sweep.filesSearched(), exceptedAgentKeys, int(children.seen().size()), qPrintable(commands.join(QLatin1Char(' '))),
                driveMounted ? "yes" : "no (this machine cannot make FUSE mounts)", int(ds.logStore().entries().size()),
                int(ds.requestLog().entries().size()));
    EXPECT_TRUE(findings.isEmpty()) << findings.size() << " canaries found:\n" << qPrintable(findings.join(QLatin1Char('\n')));

    services.reset();
    dbUserManager.resetForTests();
    dbServerManager.resetForTests();
    dbNotificationManager.resetForTests();
    dbFileManager.resetForTests();
    tabIndexOnHomePage.resetForTests();
    backActions.resetForTests();
    windowEvents.resetForTests();
    localizations.resetForTests();
    preferences.resetForTests();
    box.resetForTests();
    safeBox.resetForTests();
    localStore.resetForTests();
    supabase.resetForTests();
    QCoreApplication::processEvents();
    logger.resetForTests();
    eventBus.resetForTests();
    packageInfo.resetForTests();
    pathProvider.resetForTests();
    platform.resetForTests();
    settings.resetForTests();
    appStartAt.resetForTests();
    userKey.resetForTests();
}

// The sweep itself: a canary planted in each form it claims to read is found,
// and one sealed with a key nobody can derive is not.
TEST(CanarySweepSelfCheck, FindsPlantedCanariesInEveryFormItReads)
{
    QTemporaryDir folder;
    const QByteArray publicKey(32, '\x07');
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(folder.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    struct Planted {
        QString what;
        QString canary;
    };
    const QList<Planted> planted{{QStringLiteral("raw"), QStringLiteral("cnryraw1")},
                                 {QStringLiteral("utf16"), QStringLiteral("cnryutf16")},
                                 {QStringLiteral("box"), QStringLiteral("cnrybox1")},
                                 {QStringLiteral("store"), QStringLiteral("cnrystore1")},
                                 {QStringLiteral("private"), QStringLiteral("cnryprivate1")}};
    CanarySweep sweep;
    for (const Planted &p : planted)
        sweep.add(p.what, p.canary);
    write(QStringLiteral("log.txt"), "line with cnryraw1 inside");
    const QString utf16 = QStringLiteral("x cnryutf16 y");
    write(QStringLiteral("wide.bin"), QByteArray(reinterpret_cast<const char *>(utf16.utf16()), utf16.size() * 2));
    write(QStringLiteral("safe.box"), "VKBOX1" + Crypto::aesGcmSeal(publicKey, R"({"pwd":"cnrybox1"})", "VKBOX1"));
    write(QStringLiteral("other.bin"), Crypto::aesGcmSeal(Crypto::randomBytes(32), "cnryprivate1"));
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(folder.filePath(QStringLiteral("store.sqlite")).toUtf8().constData(), &db), SQLITE_OK);
        sqlite3_exec(db, "CREATE TABLE LocalAcct (id INTEGER, password BLOB)", nullptr, nullptr, nullptr);
        const QByteArray sealed = QByteArray(1, '\x01') + Crypto::aesGcmSeal(publicKey, "cnrystore1", "varnok-secret:LocalAcct.password");
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO LocalAcct VALUES (1, ?)", -1, &st, nullptr);
        sqlite3_bind_blob(st, 1, sealed.constData(), int(sealed.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    const QString found = sweep.findInFiles(folder.path(), {publicKey}).join(QLatin1Char('\n'));
    for (const Planted &p : planted)
        EXPECT_EQ(found.contains(QStringLiteral(": ") + p.what), p.what != QLatin1String("private")) << p.what.toStdString() << "\n"
                                                                                                      << found.toStdString();

    QFile::setPermissions(folder.filePath(QStringLiteral("log.txt")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    // A file of another user's (only root can make one here).
    const bool foreign = chown(QFile::encodeName(folder.filePath(QStringLiteral("wide.bin"))).constData(), 65534, 65534) == 0;
    const QStringList loose = CanarySweep::looseModes(folder.path());
    EXPECT_TRUE(loose.join(QLatin1Char('\n')).contains(QStringLiteral("log.txt"))) << loose.join(QLatin1Char('\n')).toStdString();
    if (foreign)
        EXPECT_TRUE(loose.join(QLatin1Char('\n')).contains(QStringLiteral("wide.bin: owned by uid 65534"))) << loose.join(QLatin1Char('\n')).toStdString();
}
