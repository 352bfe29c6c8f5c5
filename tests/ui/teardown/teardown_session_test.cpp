// The window closes, or the account signs out, while a terminal session, a
// drive mount or a transfer is under way: afterwards no SSH session, sshfs
// process, mount or request of it is left.

#include "ui_test.h"
#include "teardown_endings.h"

#include "app/router.h"
#include "app/ui_globals.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "pages/home_page.h"
#include "pages/term_page.h"
#include "platform/drive_mapper.h"
#include "platform/platform.h"
#include "services/events.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/portal/portal_files.h"
#include "services/ssh/host_keys.h"
#include "session_lifecycle.h"
#include "utilities/async.h"
#include "utilities/http_in_flight.h"
#include "widgets/text_field.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "fixtures/test_namespaces.h"

namespace {

// Used both for the simulated server and for the stored record, so that the two stand for the same
// server.
const QString serverId = QStringLiteral("0b6f-0011");
// The last field is the home's name: the transfer test finds this account's files under
// /home/0a1b2c3d.
const ServerAccount account{QStringLiteral("demo"), QStringLiteral("demo-pass 1"), QStringLiteral("admin"), QStringLiteral("0a1b2c3d")};

// Children of this process running `name`.
int childrenNamed(const QString &name)
{
    int n = 0;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // Directories that are no process have no such file, and a process may end between the
        // listing and this open.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // A process name may itself hold spaces or brackets, so it ends at the last closing
        // bracket, and fields are split only after that.
        const qsizetype open = text.indexOf('('), close = text.lastIndexOf(')');
        // The listing includes ".", which leads to /proc/stat, a file without a bracketed name.
        if (open < 0 || close < open)
            continue;
        const QList<QByteArray> rest = text.mid(close + 2).split(' ');
        if (rest.size() > 1 && rest[1].toLongLong() == ::getpid() && QString::fromLatin1(text.mid(open + 1, close - open - 1)) == name)
            ++n;
    }
    return n;
}

// Looks for the path as plain text in the mount table. The kernel writes a space there as \040, so
// the point must be a path without spaces. A table that cannot be read counts as not mounted.
bool mounted(const QString &point)
{
    QFile table(QStringLiteral("/proc/self/mounts"));
    return table.open(QIODevice::ReadOnly) && table.readAll().contains(QFileInfo(point).absoluteFilePath().toUtf8());
}

class TeardownSessionTest : public WithEndings<UiTest> {
protected:
    // The order matters: the peer must listen before its ports can be read, and the manager must
    // have loaded the stored record before that record can be pointed at them.
    void SetUp() override
    {
        WithEndings::SetUp();
        if (HasFatalFailure())
            return;
        // Host keys go to a temporary file, so a run neither depends on nor changes the known
        // hosts of whoever runs it.
        services->hostKeys().setKnownHostsFile(keysDir.filePath(QStringLiteral("known_hosts")));
        HomeServerConfig config;
        config.id = serverId;
        config.hostname = QStringLiteral("varnok-home");
        // Port 0 lets the system choose free ports; the real ones are read back from the peer
        // further down.
        config.httpPort = 0;
        config.wsPort = 0;
        config.sshPort = 0;
        // The terminal form offers "arm" first.
        config.accounts = {account, ServerAccount{QStringLiteral("arm"), account.password, QStringLiteral("admin"), account.homeName}};
        config.stateDir = peerDir.path();
        config.seedDemoContent = false;
        config.statusIntervalMs = 60'000;
        peer = std::make_unique<HomeServer>(config);
        Devstack *d = devstack.get();
        peer->setInstrument([d](MiniHttpServer::Handler handler) { return d->instrument(std::move(handler)); });
        ASSERT_TRUE(peer->start()) << peer->errorString().toStdString();
        // A skip here keeps the test body from running, but TearDown still runs, with server still
        // null.
        if (!peer->sshPort())
            GTEST_SKIP() << "the simulated server's SSH could not listen";

        auto user = std::make_shared<User>(QStringLiteral("0a1b-2c3d"));
        user->displayName = QStringLiteral("demo");
        auto record = std::make_shared<Server>();
        record->supabaseId = serverId;
        record->name = QStringLiteral("varnok-home");
        auto acct = std::make_shared<LocalAcct>();
        acct->username = account.username;
        acct->password = account.password;
        acct->role = LocalRole::admin;
        acct->server.set(record);
        user->localAccts.add(acct);
        // Only the user is put; the account and the server record hang from it.
        localStore->writeTxn([&] { localStore->put(user); });
        // Called for its effect alone: the manager has to be there to hear the event fired on the
        // next line.
        dbServerManager.get();
        eventBus->fire(UserLocallyLoadedEvent{user});
        ASSERT_TRUE(waitUntil([] { return dbServerManager->serversLoaded(); }));
        server = dbServerManager->selectedServer();
        ASSERT_TRUE(server);
        // The stored record has no addresses, so the loaded one is set by hand to look like a
        // server that is online, with a token issued by the peer itself.
        server->online = true;
        server->portalHttp = QStringLiteral("127.0.0.1:%1").arg(peer->httpPort());
        server->portalSsh = QStringLiteral("127.0.0.1:%1").arg(peer->sshPort());
        server->portalHttpToken = peer->tokens().issue(account.username);
    }

    // The peer goes last, so anything the base still winds down finds its server there.
    void TearDown() override
    {
        WithEndings::TearDown();
        server.reset();
        peer.reset();
    }

    // The window's close as the frame runs it: the home page's handler, then the frame goes.
    void closeWindow()
    {
        // The handler needs the page, so it runs before the close. Without a home page only the
        // window closes.
        if (Home *home = find<Home>(QStringLiteral("homePage")))
            home->onWindowClose();
        closeApp();
    }

    // Hands the switch straight to the peer's control handler without a network request; the
    // answer goes to an empty responder and is dropped.
    void setSshStall(bool stall)
    {
        QJsonObject body{{QStringLiteral("sshStall"), stall}};
        HttpServerRequest request;
        request.method = "POST";
        request.body = QJsonDocument(body).toJson();
        request.headers.insert("content-type", "application/json");
        peer->handleControl(QStringLiteral("/hostile"), request, PeerResponder());
    }

    // Returns once the connect button is clicked, not once the session stands, so a test can also
    // act while it connects. Gives null when the page does not appear.
    TermPage *openTerminal()
    {
        // Chosen before the app opens, so that the home page starts on the terminal tab.
        tabIndexOnHomePage->setValue(2);
        openApp(QStringLiteral("/home"));
        app->router()->finishTransition();
        TermPage *page = waitFor<TermPage>(QStringLiteral("termPage"));
        if (!page)
            return nullptr;
        // Only the password is typed: the form's first account, "arm", was given the same one as
        // "demo".
        type(find<TextField>(QStringLiteral("sshPassword")), account.password);
        click(find(QStringLiteral("sshConnect")));
        return page;
    }

    QTemporaryDir peerDir;
    QTemporaryDir keysDir;
    std::unique_ptr<HomeServer> peer;
    std::shared_ptr<Server> server;
};

TEST_F(TeardownSessionTest, WindowClosedDuringATerminalSessionLeavesNoSshSession)
{
    ASSERT_NE(openTerminal(), nullptr);
    // Without seeing one session first, the count of zero at the end would also hold if none had
    // ever been opened.
    ASSERT_TRUE(waitUntil([&] { return peer->sshSessionCount() == 1; }, std::chrono::seconds(10)));
    closeWindow();
    EXPECT_TRUE(waitUntil([&] { return peer->sshSessionCount() == 0; }, std::chrono::seconds(10)));
}

TEST_F(TeardownSessionTest, WindowClosedWhileTheTerminalConnectsLeavesNothingWaiting)
{
    setSshStall(true);
    ASSERT_NE(openTerminal(), nullptr);
    // Leaves the connection time to reach the stalled server before the window goes.
    spinFor(std::chrono::milliseconds(300));
    closeWindow();
    // The shell's thread ends with the page; the stalled connection is let go.
    spinFor(std::chrono::milliseconds(300));
    // The stall ends only after the page went: an attempt still waiting could now go on, and the
    // two checks below would show it as a session or an uncaught error.
    setSshStall(false);
    EXPECT_EQ(peer->sshSessionCount(), 0);
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join('\n').toStdString();
}

TEST_F(TeardownSessionTest, WindowClosedDuringAMountLeavesNoSshfsAndNoMount)
{
    if (QStandardPaths::findExecutable(QStringLiteral("sshfs")).isEmpty() || !QFileInfo::exists(QStringLiteral("/dev/fuse")))
        GTEST_SKIP() << "sshfs cannot mount here";
    // The mount cannot finish: the server says nothing after its banner.
    setSshStall(true);
    openApp(QStringLiteral("/home"));
    DriveMapper &drives = platform->drives();
    const QString point = blockOn(drives.getAvailableMountPoint(QStringLiteral("teardown"))).value_or(QString());
    ASSERT_FALSE(point.isEmpty());
    QString failure;
    bool done = false;
    // The lambda captures nothing and gets all as parameters: those are copied into the
    // coroutine's frame, whereas captures would live in the lambda object, which is gone after
    // this statement while the mount still runs.
    startDetached([](QString path, QString point, QString password, QString *failure, bool *done) -> QCoro::Task<> {
        try {
            QCoro::Task<> mounting = platform->drives().mountPathAtPoint(path, point, password, QStringLiteral("demo"));
            co_await std::move(mounting);
        } catch (const std::exception &e) {
            *failure = QString::fromUtf8(e.what());
        }
        *done = true;
    }(QStringLiteral(R"(\\sshfs\demo@127.0.0.1!%1)").arg(peer->sshPort()), point, account.password, &failure, &done));
    // A running sshfs shows that the mount is really under way when the window closes.
    ASSERT_TRUE(waitUntil([] { return childrenNamed(QStringLiteral("sshfs")) > 0; }, std::chrono::seconds(5)));

    closeWindow();
    // Checked at once, without waiting: the process must be gone by the time the close returns.
    EXPECT_EQ(childrenNamed(QStringLiteral("sshfs")), 0);
    ASSERT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(10)));
    // The text is filled only when the mount throws, so an empty one means it ran to its end.
    EXPECT_FALSE(failure.isEmpty()) << "the mount went on after the window closed";
    // Nothing may be left in three places: the system's mount table, the mapper's own record of
    // the drive, and the directory made for it.
    EXPECT_FALSE(mounted(point));
    EXPECT_TRUE(drives.ephemeralMountPoint().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(point));
    setSshStall(false);
}

TEST_F(TeardownSessionTest, SignOutDuringATransferEndsIt)
{
    // A large file over a slow link: it would take half a minute.
    const QString home = QStringLiteral("/home/0a1b2c3d");
    // Resolves the peer's path to the real file behind it, so the big file can be written directly
    // instead of uploaded.
    const QString local = *peer->tree().resolve(home + QStringLiteral("/big.bin"));
    QFile big(local);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // 8 << 20 is 8388608 bytes; at 262144 bytes a second the download takes 32 seconds.
    big.write(QByteArray(8 << 20, 'b'));
    big.close();
    HttpServerRequest request;
    request.method = "POST";
    request.body = R"({"bytesPerSecond": 262144})";
    request.headers.insert("content-type", "application/json");
    peer->handleControl(QStringLiteral("/link"), request, PeerResponder());

    openApp(QStringLiteral("/home"));
    QTemporaryDir dir;
    QString failure;
    bool done = false;
    startDetached([](std::shared_ptr<Server> s, QString path, QString local, QString *failure, bool *done) -> QCoro::Task<> {
        try {
            QCoro::Task<int> downloaded = PortalFiles(s).download(path, local, {});
            co_await std::move(downloaded);
        } catch (const std::exception &e) {
            *failure = QString::fromUtf8(e.what());
        }
        *done = true;
    }(server, home + QStringLiteral("/big.bin"), dir.filePath(QStringLiteral("big.bin")), &failure, &done));
    // Copied before the sign-out, so the count below does not depend on what that does to the
    // record.
    const QString portal = *server->portalHttp;
    // Bytes on disk prove that the transfer is running, not just requested.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(dir.filePath(QStringLiteral("big.bin"))).size() > 0; }, std::chrono::seconds(10)));

    appServices->session().signOut();
    // Three seconds are far fewer than the 32 a full download needs, so one that simply finished
    // cannot pass here.
    EXPECT_TRUE(waitUntil([&] { return done; }, std::chrono::seconds(3))) << "the transfer went on after the sign-out";
    // The wording tells a cancelled transfer from one that broke for another reason.
    EXPECT_TRUE(failure.contains(QStringLiteral("cancelled"))) << failure.toStdString();
    EXPECT_EQ(httpExchangesInFlight(portal), 0);
    // Holds for a partial file and also for one that was removed, whose size reads as 0.
    EXPECT_LT(QFileInfo(dir.filePath(QStringLiteral("big.bin"))).size(), 8 << 20);
}

} // namespace
