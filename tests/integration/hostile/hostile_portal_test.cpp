// A portal that turns hostile (hangs, answers too large to take, floods,
// revoked tokens, impostors) costs this client a bounded amount and leaves it
// working once the portal behaves again.

#include "hostile_fixture.h"

#include "globals.h"
#include "demo_peers.h"
#include "backend/backend.h"
#include "backend/backend_store.h"
#include "home_server.h"
#include "models/db_file_manager.h"
#include "models/db_server_manager.h"
#include "services/download_folder.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/portal/host_figures.h"
#include "services/portal/portal_files.h"
#include "services/portal/portal_session.h"
#include "services/ssh/host_keys.h"
#include "services/ssh/ssh_shell.h"
#include "services/transfer_service.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/http_in_flight.h"
#include "utilities/worker_pool.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>

#include "fixtures/test_namespaces.h"

namespace {

class HostilePortalTest : public HostileTest {
protected:
    void SetUp() override
    {
        HostileTest::SetUp();
        if (HasFatalFailure())
            return;
        durations.portalTimeout = std::chrono::milliseconds(800);
        durations.dirListTimeout = std::chrono::milliseconds(1500);
        durations.transferIdleTimeout = std::chrono::milliseconds(1500);
    }

    // The most requests the client had under way to the home portal while `ms` passed.
    int mostInFlightOver(int ms)
    {
        const QString portal = homeAddress().toString() + QLatin1Char(':') + QString::number(peer(0)->httpPort());
        int most = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            spinFor(std::chrono::milliseconds(20));
            most = std::max(most, httpExchangesInFlight(portal));
        }
        return most;
    }

    // The home server's profile with `address` as its first LAN address.
    void listLanAddressFirst(const QString &address)
    {
        const QString id = QString::fromLatin1(demo::servers[0].id);
        const QVariantMap row =
            m_devstack->backend().store().query(QStringLiteral("SELECT details FROM server_profile WHERE id = ?"), {id}).first();
        QJsonObject details = QJsonDocument::fromJson(row.value(QStringLiteral("details")).toString().toUtf8()).object();
        QJsonObject lan = QJsonDocument::fromJson(details.value(QStringLiteral("lan_info")).toString().toUtf8()).object();
        lan.insert(QStringLiteral("wlan0_v4"), lan.value(QStringLiteral("eth0_v4")));
        lan.insert(QStringLiteral("eth0_v4"), address + QStringLiteral("/24"));
        details.insert(QStringLiteral("lan_info"), QString::fromUtf8(QJsonDocument(lan).toJson(QJsonDocument::Compact)));
        backendSql(QStringLiteral("UPDATE server_profile SET details = ? WHERE id = ?"),
                   {QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact)), id});
    }

    QString homeFolder() const
    {
        return QStringLiteral("/home/") + QString::fromLatin1(demo::userId).remove(QLatin1Char('-'));
    }
};

TEST_F(HostilePortalTest, EveryEndpointHangingHoldsFewConnectionsAndTheOtherServersGoOn)
{
    runChain();
    hostile(QJsonObject{{"hang", "/"}});
    const auto studio = server(1);
    const auto studioBefore = heard(studio).hostUpdatedAt;
    // Many refresh periods and time limits pass; requests do not pile up.
    EXPECT_LE(mostInFlightOver(4000), 4);
    EXPECT_NE(heard(studio).hostUpdatedAt, studioBefore) << "a hung server held up the others";
    EXPECT_TRUE(logged(QStringLiteral("err on inteliUpdate of ") + QString::fromLatin1(demo::servers[0].id)));
    calm();
    EXPECT_TRUE(recovered());
}

TEST_F(HostilePortalTest, AnAnswerTooLargeToTakeIsCutOffAndTheLastGoodValuesStay)
{
    runChain();
    const auto s = server(0);
    // The host read's figures, not the cloud profile's that come first.
    ASSERT_TRUE(waitUntil([&] { return heard(s).hostUpdatedAt.has_value() && s->storageCapacity.has_value(); }, std::chrono::seconds(10)));
    const auto capacity = s->storageCapacity;

    hostile(QJsonObject{{"hostBytes", 256LL << 20}});
    ASSERT_TRUE(waitForLog(QStringLiteral("is larger than")));
    EXPECT_EQ(s->storageCapacity, capacity);
    EXPECT_LE(mostInFlightOver(1500), 4);

    // A listing of a million entries: refused with a reason, not taken in.
    hostile(QJsonObject{{"listingEntries", 1000000}});
    QString error;
    try {
        QCoro::Task<PathItemList> listed = PortalFiles(s).list(homeFolder(), false);
        blockOn(std::move(listed));
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    EXPECT_TRUE(error.contains(QStringLiteral("larger than"))) << error.toStdString();

    calm();
    EXPECT_TRUE(recovered());
    QCoro::Task<PathItemList> listed = PortalFiles(s).list(homeFolder(), false);
    EXPECT_FALSE(blockOn(std::move(listed)).isEmpty());
}

TEST_F(HostilePortalTest, AHugeFrameAndAFloodOfUsbMessagesCloseOrPassAndTheChannelComesBack)
{
    runChain();
    const auto s = server(0);
    ASSERT_TRUE(waitUntil([&] { return heard(s).wsUpdatedAt.has_value(); }, std::chrono::seconds(10)));
    // A channel replaced during the start closes at the next refresh: the frame goes to the one left.
    ASSERT_TRUE(waitUntil([&] { return peer(0)->events().clientCount() == 1; }, std::chrono::seconds(5)));

    EXPECT_EQ(control("POST", homeControl() + QStringLiteral("/hostile/ws-frame"), QJsonObject{{"bytes", 64LL << 20}})
                  .json().object().value(QStringLiteral("delivered")).toInt(), 1);
    // The client refuses the frame by its header and drops that channel.
    EXPECT_TRUE(waitUntil([&] { return peer(0)->events().clientCount() == 0; }, std::chrono::seconds(5)));
    EXPECT_TRUE(recovered()) << "no new channel after the refused frame";

    EXPECT_EQ(control("POST", homeControl() + QStringLiteral("/hostile/usb-flood"), QJsonObject{{"count", 10000}})
                  .json().object().value(QStringLiteral("delivered")).toInt(), 1);
    // The flood ends on a removal of each stick it mounted, so at most the
    // bound of sticks is left and nothing grows without end meanwhile.
    EXPECT_TRUE(recovered());
    EXPECT_LE(heard(s).usbSticks.size(), PortalSession::maxUsbSticks);
}

TEST_F(HostilePortalTest, TokensRevokedMidSessionAreReplacedWithoutAStormOfRequests)
{
    runChain();
    const auto s = server(0);
    const auto token = s->portalHttpToken;
    ASSERT_TRUE(token.has_value());
    peer(0)->requestLog().clear();
    ASSERT_EQ(control("POST", homeControl() + QStringLiteral("/tokens/revoke")).status, 200);
    ASSERT_TRUE(waitUntil([&] { return s->portalHttpToken && s->portalHttpToken != token; }, std::chrono::seconds(10)));
    EXPECT_TRUE(recovered());
    int tokenRequests = 0;
    for (const auto &e : peer(0)->requestLog().entries())
        tokenRequests += e.path == QLatin1String("/auth/token");
    EXPECT_GE(tokenRequests, 1);
    EXPECT_LE(tokenRequests, 3);
}

TEST_F(HostilePortalTest, ADownloadThatNeverEndsIsRefusedForWantOfSpace)
{
    runChain();
    hostile(QJsonObject{{"endlessDownload", true}});
    QTemporaryDir dir;
    const QString local = dir.filePath(QStringLiteral("endless.bin"));
    QString error;
    try {
        QCoro::Task<int> downloaded = PortalFiles(server(0)).download(homeFolder() + QStringLiteral("/Documents/endless.bin"), local, {});
        blockOn(std::move(downloaded));
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    EXPECT_TRUE(error.contains(QStringLiteral("free"))) << error.toStdString();
    EXPECT_LT(QFileInfo(local).size(), 1 << 20);
}

TEST_F(HostilePortalTest, AnEndlessDownloadWithoutALengthStopsPastItsListedSizeAndLeavesNothing)
{
    runChain();
    hostile(QJsonObject{{"endlessChunked", true}});
    const DownloadFolder &folder = m_globals->downloadFolder();
    const QDir cache(QFileInfo(folder.root()).path());
    peer(0)->requestLog().clear();

    auto item = std::make_shared<PathItem>(false);
    item->path = homeFolder() + QStringLiteral("/Documents/endless.bin");
    item->name = QStringLiteral("endless.bin");
    item->sizeInt = 1 << 20; // what the listing said
    QString error;
    TransferService transfers(m_globals->downloadFolder(), *dbFileManager);
    QElapsedTimer t;
    t.start();
    try {
        QCoro::Task<bool> downloaded = transfers.downloadFileByHttp(item, server(0), {});
        blockOn(std::move(downloaded));
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    EXPECT_TRUE(error.contains(QStringLiteral("larger than"))) << error.toStdString();
    EXPECT_LT(t.elapsed(), 20000);
    EXPECT_FALSE(item->isOngoing.value_or(false));
    // Not tried again: it would only do the same.
    int fileRequests = 0;
    for (const auto &e : peer(0)->requestLog().entries())
        fileRequests += e.path == QLatin1String("/dir/file");
    EXPECT_EQ(fileRequests, 1);
    // Nothing written is left, in our folder or beside it.
    QStringList files;
    for (QDirIterator it(folder.root(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    EXPECT_TRUE(files.isEmpty()) << files.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(cache.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QFileInfo(folder.root()).fileName()});
}

TEST_F(HostilePortalTest, AnSshServerStallingAfterItsBannerFailsInTime)
{
    runChain();
    if (!peer(0)->sshPort())
        GTEST_SKIP() << "the simulated servers' SSH cannot listen here";
    hostile(QJsonObject{{"sshStall", true}});
    const QString host = homeAddress().toString();

    QElapsedTimer t;
    t.start();
    QCoro::Task<std::optional<HostKey>> fetched = HostKeys::fetch(host, peer(0)->sshPort(), std::chrono::milliseconds(800));
    EXPECT_FALSE(blockOn(std::move(fetched)).has_value());
    EXPECT_LT(t.elapsed(), 5000);

    // Probes that hang wait on our own workers: Qt's global pool, which the
    // paint engine hands its fills to and waits on, stays free.
    int probesDone = 0;
    for (int i = 0; i < 3; ++i)
        startDetached([](QString host, int port, int *done) -> QCoro::Task<> {
            QCoro::Task<std::optional<HostKey>> probe = HostKeys::fetch(host, port, std::chrono::milliseconds(1500));
            co_await std::move(probe);
            ++*done;
        }(host, peer(0)->sshPort(), &probesDone));
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(QThreadPool::globalInstance()->activeThreadCount(), 0);
    // The client's own identity checks of the stalled server wait there too.
    EXPECT_GE(workerPool()->activeThreadCount(), 3);
    ASSERT_TRUE(waitUntil([&] { return probesDone == 3; }, std::chrono::seconds(8)));

    QTemporaryDir dir;
    SshShell shell;
    QSignalSpy failed(&shell, &SshShell::failed);
    SshShellRequest request;
    request.host = host;
    request.port = peer(0)->sshPort();
    request.user = QString::fromLatin1(demo::servers[0].username);
    request.password = QString::fromLatin1(demo::servers[0].password);
    request.serverId = QString::fromLatin1(demo::servers[0].id);
    request.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
    request.timeout = std::chrono::milliseconds(1000);
    t.restart();
    shell.open(request);
    ASSERT_TRUE(waitUntil([&] { return failed.count() > 0; }, std::chrono::seconds(8)));
    EXPECT_EQ(failed.first().first().value<SshFailure>(), SshFailure::timedOut);
    EXPECT_GE(control("GET", homeControl() + QStringLiteral("/hostile")).json().object().value(QStringLiteral("sshStalled")).toInt(), 2) << "the probe and the shell were held";

    calm();
    EXPECT_EQ(control("GET", homeControl() + QStringLiteral("/hostile")).json().object().value(QStringLiteral("sshStalled")).toInt(), 0);
}

TEST_F(HostilePortalTest, AnImpostorOnALanAddressListedFirstGetsNoSecret)
{
    // The first contact learns the home server's key.
    runChain();
    if (!m_globals->hostKeys().keyOf(QString::fromLatin1(demo::servers[0].id)))
        GTEST_SKIP() << "the home server's host key was not learnt (no SSH here)";
    const QString real = moved(demo::servers[0].portalHost);
    const QString fake = QStringLiteral("127.0.%1.50").arg(m_octet);
    const HttpResponse started = control("POST", homeControl() + QStringLiteral("/impostor"), QJsonObject{{"address", fake}});
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    listLanAddressFirst(fake);

    m_startupDone.clear();
    runChain();
    EXPECT_EQ(server(0)->lanAddress, real);
    spinFor(std::chrono::milliseconds(300));
    HomeServer *impostor = peers()->impostorOf(peer(0));
    ASSERT_TRUE(impostor);
    QStringList asked;
    for (const auto &entry : impostor->requestLog().entries())
        asked << entry.path;
    EXPECT_TRUE(asked.contains(QStringLiteral("/echo"))) << asked.join(',').toStdString();
    EXPECT_FALSE(asked.contains(QStringLiteral("/auth/token"))) << asked.join(',').toStdString();
    EXPECT_EQ(impostor->events().clientCount(), 0);
    EXPECT_EQ(control("DELETE", homeControl() + QStringLiteral("/impostor")).status, 200);
    EXPECT_EQ(peers()->impostorOf(peer(0)), nullptr);
}

} // namespace

// The identity cases end alike: the server shows that it is not the one it
// was, and nothing secret (the portal password for a token, the websocket's
// first message) reached the peer that stands in its place.
class HostileIdentityTest : public HostilePortalTest {
protected:
    void SetUp() override
    {
        HostilePortalTest::SetUp();
        if (!HasFatalFailure() && !peer(0)->sshPort())
            GTEST_SKIP() << "the simulated servers' SSH cannot listen on port 22 here";
    }

    // Waits for the server's "identity changed" state, watching the peer's
    // websocket clients meanwhile; then a few refresh periods more.
    void expectRefusedWithoutSecrets(int index, HomeServer *peerInPlace)
    {
        const auto s = server(index);
        ASSERT_TRUE(s);
        int mostClients = 0;
        const bool shown = waitUntil([&] {
            mostClients = std::max(mostClients, peerInPlace->events().clientCount());
            return manager().connectionState(*s) == ConnectionState::identityChanged;
        }, std::chrono::seconds(20));
        EXPECT_TRUE(shown) << connectionStateName(manager().connectionState(*s)).toStdString();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 2000) {
            spinFor(std::chrono::milliseconds(20));
            mostClients = std::max(mostClients, peerInPlace->events().clientCount());
        }
        EXPECT_EQ(manager().connectionState(*s), ConnectionState::identityChanged);
        EXPECT_TRUE(s->changedHostKey.has_value());
        EXPECT_FALSE(s->portalHttpToken.has_value());
        EXPECT_EQ(mostClients, 0) << "a websocket (whose first message is the password) was opened";
        QStringList asked;
        for (const auto &entry : peerInPlace->requestLog().entries())
            asked << entry.path;
        EXPECT_FALSE(asked.contains(QStringLiteral("/auth/token"))) << asked.join(',').toStdString();
    }
};

TEST_F(HostileIdentityTest, AChangedHostKeyOnTheOverlayPathGetsNoSecretUntilTheUserAcceptsIt)
{
    // The key kept for the cabin (reached only through the overlay) is not the one it presents now.
    const QString cabinId = QString::fromLatin1(demo::servers[2].id);
    const HostKey kept{QStringLiteral("ssh-ed25519"), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIHZhcm5vay1rZXB0LWtleS1vZi10aGUtY2FiaW4tMDE=")};
    m_globals->hostKeys().remember(cabinId, kept);
    runChain();
    const auto cabin = server(2);
    ASSERT_TRUE(cabin);
    EXPECT_TRUE(cabin->states.contains(ServerState::vpn));
    expectRefusedWithoutSecrets(2, peer(2));
    // Not taken silently: the kept key stays until the user's step.
    EXPECT_EQ(m_globals->hostKeys().keyOf(cabinId), kept);
    EXPECT_TRUE(waitForLog(QStringLiteral("host key of server ") + cabinId + QStringLiteral(" changed")));

    // The terminal refuses it too, before any password.
    SshShell shell;
    QSignalSpy refused(&shell, &SshShell::hostKeyRefused);
    QSignalSpy failed(&shell, &SshShell::failed);
    SshShellRequest request;
    request.host = QStringLiteral("127.0.0.1");
    request.port = cabin->tsLocalSshPort.value_or(QString()).toInt();
    request.user = QString::fromLatin1(demo::servers[2].username);
    request.password = QString::fromLatin1(demo::servers[2].password);
    request.serverId = cabinId;
    request.knownHostsFile = m_globals->hostKeys().knownHostsFile();
    shell.open(request);
    ASSERT_TRUE(waitUntil([&] { return failed.count() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(failed.first().first().value<SshFailure>(), SshFailure::hostKeyChanged);
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(refused.first().first().value<HostKey>(), *cabin->changedHostKey);

    // The explicit step: the presented key becomes the cabin's, and it is reached again.
    const HostKey presented = *cabin->changedHostKey;
    EXPECT_TRUE(manager().acceptNewHostKey(cabin));
    EXPECT_EQ(m_globals->hostKeys().keyOf(cabinId), presented);
    EXPECT_TRUE(waitForLog(QStringLiteral("host key of server ") + cabinId + QStringLiteral(" accepted by the user")));
    ASSERT_TRUE(waitUntil([&] { return cabin->portalHttpToken.has_value() && !cabin->changedHostKey; }, std::chrono::seconds(20)));
    EXPECT_TRUE(waitUntil([&] { return manager().connectionState(*cabin) == ConnectionState::overlay; }, std::chrono::seconds(10)));
}

TEST_F(HostileIdentityTest, AnImpostorOnTheLanAddressAfterFirstContactGetsNoSecret)
{
    // The first contact learns the home server's key on its LAN.
    runChain();
    const QString homeId = QString::fromLatin1(demo::servers[0].id);
    const std::optional<HostKey> kept = m_globals->hostKeys().keyOf(homeId);
    ASSERT_TRUE(kept.has_value());
    const auto home = server(0);
    ASSERT_TRUE(home->states.contains(ServerState::lan));

    // The server goes; something else takes its address, with its own host key.
    ASSERT_EQ(control("POST", homeControl() + QStringLiteral("/stop")).status, 200);
    const QString address = moved(demo::servers[0].portalHost);
    const HttpResponse started = control("POST", homeControl() + QStringLiteral("/impostor"), QJsonObject{{"address", address}});
    ASSERT_EQ(started.status, 200) << started.body.toStdString();
    HomeServer *impostor = peers()->impostorOf(peer(0));
    ASSERT_TRUE(impostor);
    // Its "/host/" refuses the token with a 401, which asks for a new token; the websocket is renewed.
    expectRefusedWithoutSecrets(0, impostor);

    // A new check of every path: the echo answers, its SSH does not present the kept key.
    m_startupDone.clear();
    runChain();
    expectRefusedWithoutSecrets(0, impostor);
    EXPECT_EQ(m_globals->hostKeys().keyOf(homeId), kept);
    EXPECT_TRUE(logged(QStringLiteral("does not present the host key")));
}
