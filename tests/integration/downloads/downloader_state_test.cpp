// The download tasks page's state against a simulated server whose tasks
// progress in real time, with the devstack's faults on its portal.

#include "devstack.h"
#include "fixtures/test_support.h"
#include "home_server.h"

#include "durations.h"
#include "models/downloader_state.h"
#include "services/local_db/server.h"
#include "utilities/async.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include "fixtures/test_namespaces.h"

namespace {

const QString hash40 = QStringLiteral("c9e15763f722f23e98a29decdfae341b98d53056");

class DownloaderStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        globals = std::make_unique<TestGlobals>();
        DevstackOptions options = DevstackOptions::defaults();
        options.stateDir = devstackDir.path();
        options.port = 0;
        devstack = std::make_unique<Devstack>(options);
        QString error;
        ASSERT_TRUE(devstack->start(&error)) << error.toStdString();
        durations.downloadList = std::chrono::milliseconds(150);
        durations.retryBase = std::chrono::milliseconds(5);
    }

    void TearDown() override
    {
        state.reset();
        spinFor(std::chrono::milliseconds(50));
        peer.reset();
        devstack->stop();
        devstack.reset();
        globals.reset();
        durations = Durations{};
    }

    // A server with slow tasks unless told otherwise; the state looks at it, on screen.
    void startPeer(qint64 bytesPerSecond = 256 * 1024)
    {
        HomeServerConfig config;
        config.id = QStringLiteral("peer-1");
        config.hostname = QStringLiteral("varnok-home");
        config.httpPort = 0;
        config.wsPort = 0;
        config.sshEnabled = false;
        config.seedDemoContent = false;
        config.accounts = {ServerAccount{QStringLiteral("demo"), QStringLiteral("demo-pass"), QStringLiteral("admin"), QStringLiteral("0a1b2c3d")}};
        config.stateDir = peerDir.path();
        config.downloads.tickMs = 100;
        config.downloads.metadataMs = 300;
        config.downloads.bytesPerSecond = bytesPerSecond;
        peer = std::make_unique<HomeServer>(config);
        Devstack *d = devstack.get();
        peer->setInstrument([d](MiniHttpServer::Handler handler) { return d->instrument(std::move(handler)); });
        ASSERT_TRUE(peer->start()) << peer->errorString().toStdString();
        server = std::make_shared<Server>();
        server->portalHttp = QStringLiteral("127.0.0.1:%1").arg(peer->httpPort());
        server->portalHttpToken = peer->tokens().issue(QStringLiteral("demo"));
        state = std::make_unique<DownloaderState>([this] { return server; });
        state->setOnScreen(true);
    }

    QString addOnServer(const QString &link)
    {
        QString error;
        const auto gid = peer->downloads().add(link, &error);
        EXPECT_TRUE(gid.has_value()) << error.toStdString();
        return gid.value_or(QString());
    }
    const DownloadTask *onServer(const QString &gid)
    {
        for (const DownloadTask &t : peer->downloads().tasks())
            if (t.gid == gid)
                return &t;
        return nullptr;
    }
    void load() { blockOn(state->loadData()); }
    QList<PeerRequestLogEntry> requests(const QString &path) const
    {
        QList<PeerRequestLogEntry> found;
        for (const PeerRequestLogEntry &e : peer->requestLog().entries())
            if (e.path == path)
                found << e;
        return found;
    }
    QString sentLink() const
    {
        const auto adds = requests(QStringLiteral("/dl/add_link"));
        return adds.isEmpty() ? QString() : QJsonDocument::fromJson(adds.last().jsonBody.toUtf8()).object().value("link").toString();
    }
    void addFault(const QString &path, int status, int lateAnswerMs = 0, int count = 1)
    {
        Fault fault;
        fault.prefix = path;
        fault.host = QStringLiteral("127.0.0.1:%1").arg(peer->httpPort());
        fault.status = status;
        fault.lateAnswerMs = lateAnswerMs;
        fault.remaining = count;
        devstack->faults().add(fault);
    }

    std::unique_ptr<TestGlobals> globals;
    QTemporaryDir devstackDir;
    QTemporaryDir peerDir;
    std::unique_ptr<Devstack> devstack;
    std::unique_ptr<HomeServer> peer;
    std::shared_ptr<Server> server;
    std::unique_ptr<DownloaderState> state;
};

TEST_F(DownloaderStateTest, ShowsTheListOnceAnsweredAndKeepsItWhenAskingFails)
{
    startPeer();
    const QString a = addOnServer(QStringLiteral("http://127.0.0.1:9/files/one.iso"));
    addOnServer(QStringLiteral("magnet:?xt=urn:btih:") + hash40);
    EXPECT_FALSE(state->hasAnswer());
    QSignalSpy changed(state.get(), &DownloaderState::tasksChanged);
    load();
    ASSERT_TRUE(state->hasAnswer());
    ASSERT_EQ(state->tasks().size(), 2);
    EXPECT_EQ(state->tasks().at(0).gid, a);
    EXPECT_TRUE(state->tasks().at(1).isTorrent);
    EXPECT_EQ(changed.count(), 1);

    // A refused token and a broken answer leave the last good list.
    peer->tokens().setSecret(PortalTokens::newSecret());
    load();
    addFault(QStringLiteral("/dl/list"), 500);
    load();
    EXPECT_EQ(state->tasks().size(), 2);
    EXPECT_EQ(changed.count(), 1);

    // Without a selected server, or off screen, nothing is asked.
    const int asked = int(requests(QStringLiteral("/dl/list")).size());
    state->setOnScreen(false);
    load();
    state->setOnScreen(true);
    server.reset();
    load();
    EXPECT_EQ(requests(QStringLiteral("/dl/list")).size(), asked);
}

TEST_F(DownloaderStateTest, AddsWhatWasTypedAndTurnsOnlyAnInfoHashIntoAMagnetLink)
{
    startPeer();
    using Outcome = DownloaderState::Added::Outcome;
    struct Case {
        const char *name;
        QString typed;
        QString sent; // empty: nothing is sent
        Outcome outcome;
    };
    const Case cases[] = {
        {"a web link, blanks around", QStringLiteral("  http://127.0.0.1:9/mirror/film.mkv \n"), QStringLiteral("http://127.0.0.1:9/mirror/film.mkv"),
         Outcome::added},
        {"an info-hash", hash40, QStringLiteral("magnet:?xt=urn:btih:") + hash40, Outcome::added},
        {"39 hex characters", hash40.left(39), hash40.left(39), Outcome::failed},
        {"41 hex characters", hash40 + QLatin1Char('0'), hash40 + QLatin1Char('0'), Outcome::failed},
        {"40 characters that are a short web link", QStringLiteral("http://127.0.0.1:9/files/report-2024.zip"),
         QStringLiteral("http://127.0.0.1:9/files/report-2024.zip"), Outcome::added},
        {"only blanks", QStringLiteral("   "), QString(), Outcome::nothing},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int before = int(requests(QStringLiteral("/dl/add_link")).size());
        const DownloaderState::Added added = blockOn(state->addDownloadTask(c.typed));
        EXPECT_EQ(added.outcome, c.outcome);
        if (c.sent.isEmpty()) {
            EXPECT_EQ(requests(QStringLiteral("/dl/add_link")).size(), before);
            continue;
        }
        EXPECT_EQ(sentLink(), c.sent);
        EXPECT_EQ(added.link, c.sent);
        // An accepted link is followed by a new list at once.
        if (c.outcome == Outcome::added) {
            EXPECT_EQ(state->tasks().size(), peer->downloads().tasks().size());
        }
    }
    EXPECT_EQ(peer->downloads().tasks().size(), 3);
    EXPECT_EQ(peer->downloads().tasks().at(1).link, QStringLiteral("magnet:?xt=urn:btih:") + hash40);

    // A password in a link is neither shown nor kept in the outcome.
    const DownloaderState::Added secret = blockOn(state->addDownloadTask(QStringLiteral("ftp://me:s3cret@127.0.0.1:9/pub/file.bin")));
    EXPECT_EQ(secret.outcome, Outcome::added);
    EXPECT_FALSE(secret.link.contains(QStringLiteral("s3cret")));
    EXPECT_EQ(sentLink(), QStringLiteral("ftp://me:s3cret@127.0.0.1:9/pub/file.bin"));
}

TEST_F(DownloaderStateTest, PauseStartAndDeleteReachTheServer)
{
    startPeer();
    const QString gid = addOnServer(QStringLiteral("http://127.0.0.1:9/files/big.iso"));
    load();
    blockOn(state->pauseTask(gid));
    EXPECT_EQ(onServer(gid)->status, QStringLiteral("paused"));
    EXPECT_EQ(state->task(gid)->status, QStringLiteral("paused"));
    blockOn(state->startTask(gid));
    EXPECT_EQ(onServer(gid)->status, QStringLiteral("active"));
    EXPECT_EQ(state->task(gid)->status, QStringLiteral("active"));

    // Deleted: out of the list before the server has answered.
    QCoro::Task<> deleting = state->deleteTask(gid);
    EXPECT_TRUE(state->tasks().isEmpty());
    blockOn(std::move(deleting));
    EXPECT_EQ(onServer(gid), nullptr);
    EXPECT_TRUE(state->tasks().isEmpty());
    EXPECT_EQ(QJsonDocument::fromJson(requests(QStringLiteral("/dl/remove")).last().jsonBody.toUtf8()).object().value("gid").toString(), gid);
}

TEST_F(DownloaderStateTest, ADeletedTaskDoesNotComeBackWhileTheServerStillListsIt)
{
    startPeer();
    const QString kept = addOnServer(QStringLiteral("http://127.0.0.1:9/files/kept.iso"));
    const QString gone = addOnServer(QStringLiteral("http://127.0.0.1:9/files/gone.iso"));
    load();
    // The server refuses the removal: the task stays in its list.
    addFault(QStringLiteral("/dl/remove"), 500);
    blockOn(state->deleteTask(gone));
    ASSERT_NE(onServer(gone), nullptr);
    for (int i = 0; i < 3; ++i) {
        load();
        ASSERT_EQ(state->tasks().size(), 1);
        EXPECT_EQ(state->tasks().first().gid, kept);
    }
    EXPECT_TRUE(state->isHidden(gone));
}

TEST_F(DownloaderStateTest, DeleteAllFinishedHidesThemAtOnceAndRemovesThemOneAfterAnother)
{
    startPeer();
    // The demo tasks: a finished link, a seeding torrent (finished too), and four others.
    peer->downloads().seedDemoTasks();
    load();
    QStringList finished;
    for (const DownloadItem &t : state->tasks())
        if (t.finished())
            finished << t.gid;
    ASSERT_EQ(finished.size(), 2);
    ASSERT_EQ(state->finishedCount(), 2);
    const int others = int(state->tasks().size()) - 2;

    // The first removal answers late: the second may only start after it.
    addFault(QStringLiteral("/dl/remove"), 0, 400);
    QCoro::Task<> deleting = state->deleteAllFinished();
    EXPECT_EQ(state->tasks().size(), others);
    EXPECT_EQ(state->finishedCount(), 0);
    blockOn(std::move(deleting));
    const QList<PeerRequestLogEntry> removes = requests(QStringLiteral("/dl/remove"));
    ASSERT_EQ(removes.size(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(QJsonDocument::fromJson(removes.at(i).jsonBody.toUtf8()).object().value("gid").toString(), finished.at(i));
    EXPECT_GE(removes.at(1).atMs - removes.at(0).atMs, 350);
    for (const QString &gid : finished)
        EXPECT_EQ(onServer(gid), nullptr);
    EXPECT_EQ(peer->downloads().tasks().size(), others);
}

TEST_F(DownloaderStateTest, AsksEveryPeriodOnlyWhileOnScreen)
{
    startPeer();
    addOnServer(QStringLiteral("http://127.0.0.1:9/files/one.iso"));
    auto asked = [&] { return int(requests(QStringLiteral("/dl/list")).size()); };
    state->setOnScreen(false);
    state->startRefreshing();
    spinFor(std::chrono::milliseconds(500));
    EXPECT_EQ(asked(), 0);

    // On screen: at once, then every period.
    state->setOnScreen(true);
    ASSERT_TRUE(waitUntil([&] { return asked() >= 1; }, std::chrono::milliseconds(100)));
    ASSERT_TRUE(waitUntil([&] { return asked() >= 4; }, std::chrono::seconds(2)));
    ASSERT_TRUE(state->hasAnswer());

    // Off screen: at most the request of the tick under way, then nothing.
    state->setOnScreen(false);
    const int atHide = asked();
    spinFor(std::chrono::milliseconds(600));
    EXPECT_LE(asked(), atHide + 1);
    const int quiet = asked();
    spinFor(std::chrono::milliseconds(450));
    EXPECT_EQ(asked(), quiet);

    // Back on screen: asking again.
    state->setOnScreen(true);
    EXPECT_TRUE(waitUntil([&] { return asked() >= quiet + 3; }, std::chrono::seconds(2)));
}

TEST_F(DownloaderStateTest, AnAnswerOlderThanTheShownOneIsDropped)
{
    startPeer();
    const QString first = addOnServer(QStringLiteral("http://127.0.0.1:9/files/first.iso"));
    // Request 1 is answered at once but its answer arrives late.
    addFault(QStringLiteral("/dl/list"), 0, 800);
    QCoro::Task<> slow = state->loadData();
    ASSERT_TRUE(waitUntil([&] { return requests(QStringLiteral("/dl/list")).size() == 1; }));
    const QString second = addOnServer(QStringLiteral("http://127.0.0.1:9/files/second.iso"));
    // Request 2 sees both tasks and shows them.
    load();
    ASSERT_EQ(state->tasks().size(), 2);
    // Request 1's answer (one task) comes and is not shown.
    blockOn(std::move(slow));
    EXPECT_EQ(requests(QStringLiteral("/dl/list")).first().status, 200);
    ASSERT_EQ(state->tasks().size(), 2);
    EXPECT_EQ(state->tasks().at(0).gid, first);
    EXPECT_EQ(state->tasks().at(1).gid, second);
}

TEST_F(DownloaderStateTest, TellsOfATaskThatFinishesButNotOfOneFinishedBefore)
{
    startPeer(80LL * 1024 * 1024);
    QList<DownloadItem> told;
    QObject::connect(state.get(), &DownloaderState::taskFinished, state.get(), [&](const DownloadItem &t) { told << t; });
    auto finishedOnServer = [&](const QString &gid) { return onServer(gid) && onServer(gid)->status == QLatin1String("complete"); };
    // Finished before the page first saw it: nothing to tell.
    const QString early = addOnServer(QStringLiteral("http://127.0.0.1:9/files/early.zip"));
    ASSERT_TRUE(waitUntil([&] { return finishedOnServer(early); }, std::chrono::seconds(10)));
    load();
    ASSERT_TRUE(state->task(early)->finished());
    // Seen running, then finished: told once.
    const QString quick = addOnServer(QStringLiteral("http://127.0.0.1:9/files/quick.zip"));
    load();
    ASSERT_FALSE(state->task(quick)->finished());
    ASSERT_TRUE(waitUntil([&] { return finishedOnServer(quick); }, std::chrono::seconds(10)));
    load();
    load();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first().gid, quick);
    EXPECT_EQ(told.first().name, QStringLiteral("quick.zip"));
}

} // namespace
