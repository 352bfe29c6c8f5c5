// A sign-in drives every demo server from the stored list to live status:
// reachability, portal addresses, overlay, token, websocket, refresh.

#include "chain_fixture.h"

#include "demo_peers.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/portal/host_figures.h"
#include "services/ts_service.h"
#include "utilities/async.h"

#include "backend/backend.h"
#include "backend/backend_store.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include "fixtures/test_namespaces.h"

namespace {

// The backend id of a demo server, in the form the records' supabaseId is compared with.
QString id(int index)
{
    return QString::fromLatin1(demo::servers[index].id);
}

} // namespace

TEST_F(ChainTest, SignInDrivesEveryServerToLiveStatus)
{
    // Before the unbind, this machine had synchronised an account on server 4.
    const auto user = signedInUser();
    // This record stands for what an earlier synchronisation left behind. Index 3 is the fourth
    // demo server, which the backend no longer lists for this user.
    auto oldServer = std::make_shared<Server>();
    oldServer->supabaseId = id(3);
    auto oldAcct = std::make_shared<LocalAcct>();
    oldAcct->username = QStringLiteral("demo");
    oldAcct->role = LocalRole::admin;
    oldAcct->server.set(oldServer);
    // The link and the new records are saved in one transaction, before any user event, so that
    // the local load finds them.
    localStore->writeTxn([&] {
        user->localAccts.add(oldAcct);
        localStore->save(user->localAccts);
    });

    runChain();
    DbServerManager &m = manager();

    // Three servers in backend id order; the unbound one is gone locally too.
    ASSERT_EQ(m.state().size(), 3);
    EXPECT_EQ(m.state()[0]->supabaseId, id(0));
    EXPECT_EQ(m.state()[1]->supabaseId, id(1));
    EXPECT_EQ(m.state()[2]->supabaseId, id(2));
    EXPECT_TRUE(m.serversLoaded());
    EXPECT_EQ(m.selectedIndex(), 0);
    EXPECT_EQ(m.selectedServer(), m.state()[0]);
    // Both the account and its server must be gone, by local id as well as by backend id. The
    // three accounts left belong to the three listed servers.
    EXPECT_FALSE(localStore->get<LocalAcct>(oldAcct->id));
    EXPECT_FALSE(localStore->get<Server>(oldServer->id));
    EXPECT_FALSE(localStore->serverBySupabaseId(id(3)));
    EXPECT_EQ(localStore->count<LocalAcct>(), 3);

    // The LAN server: its LAN address, a token, then live figures.
    const auto home = server(0);
    const QString homeAddress = moved(demo::servers[0].portalHost);
    EXPECT_TRUE(home->states.contains(ServerState::lan));
    EXPECT_FALSE(home->states.contains(ServerState::vpn));
    EXPECT_EQ(home->lanAddress, homeAddress);
    EXPECT_EQ(home->portalHttp, homeAddress + QStringLiteral(":8000"));
    EXPECT_EQ(home->portalWs, homeAddress + QStringLiteral(":8001"));
    EXPECT_EQ(home->portalSsh, homeAddress + QStringLiteral(":22"));
    EXPECT_EQ(home->portalUserName, QStringLiteral("demo"));
    EXPECT_TRUE(home->portalHttpToken && !home->portalHttpToken->isEmpty());
    EXPECT_TRUE(home->portalHttpTokenSetAt);
    EXPECT_EQ(home->name, QStringLiteral("varnok-home"));
    EXPECT_EQ(home->wlan0Counterpart, QStringLiteral("VarnokHome"));
    // The websocket time alone would not prove live data, so this also waits for a CPU load above
    // zero and a traffic text other than "0".
    ASSERT_TRUE(waitUntil([&] { return heard(home).wsUpdatedAt && heard(home).cpuLoad > 0 && heard(home).trafficDown != QStringLiteral("0"); },
                          std::chrono::seconds(10)));
    EXPECT_EQ(home->online, true);
    EXPECT_GT(heard(home).memLoad, 0);
    EXPECT_GT(heard(home).cpuTemp, 0);

    // The user-role server is listed and has its session too.
    const auto studio = server(1);
    EXPECT_TRUE(studio->states.contains(ServerState::lan));
    EXPECT_EQ(studio->portalUserName, QStringLiteral("guest"));
    EXPECT_TRUE(studio->portalHttpToken);

    // The overlay-only server: forwarded through the agent stand-in.
    const auto cabin = server(2);
    // This server has no LAN answer, so its states must be wan and vpn without lan, the reverse of
    // the home server above.
    EXPECT_FALSE(cabin->states.contains(ServerState::lan));
    EXPECT_TRUE(cabin->states.contains(ServerState::wan));
    EXPECT_TRUE(cabin->states.contains(ServerState::vpn));
    EXPECT_TRUE(cabin->tsRunning);
    EXPECT_TRUE(overlay().tsStarted());
    EXPECT_EQ(overlay().runningAgents().size(), 1);
    // Only one of the three servers needs the overlay, so one start is asked for. Two remote
    // servers make it two, as a later test shows.
    EXPECT_EQ(m_tsnetStarts, 1);
    // The ports are optional values that the next lines dereference, so a missing one has to stop
    // the test here.
    ASSERT_TRUE(cabin->tsLocalHttpPort);
    EXPECT_EQ(cabin->portalHttp, QStringLiteral("127.0.0.1:") + *cabin->tsLocalHttpPort);
    EXPECT_EQ(cabin->portalWs, QStringLiteral("127.0.0.1:") + *cabin->tsLocalWsPort);
    EXPECT_EQ(cabin->portalSsh, QStringLiteral("127.0.0.1:") + *cabin->tsLocalSshPort);
    EXPECT_EQ(cabin->portalSmb, QStringLiteral("127.0.0.1:") + *cabin->tsLocalSmbPort);
    EXPECT_TRUE(cabin->portalHttpToken);
    const QJsonArray agents = control("GET", QStringLiteral("/__control/coordination/agents")).json().array();
    ASSERT_EQ(agents.size(), 1);
    // The agent registers under a name made of the platform and the overlay address of the server
    // it was started for.
    EXPECT_EQ(agents[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("windows-") + moved(demo::servers[2].overlayIp));
    EXPECT_TRUE(agents[0].toObject().value(QStringLiteral("valid")).toBool());

    // A portal request through the forward, with the manager's client.
    const HttpClient client = DbServerManager::portalClient(*cabin);
    const HttpRequest hostRequest = HttpRequest::get(QUrl(QStringLiteral("http://") + *cabin->portalHttp + QStringLiteral("/host/")),
                                                     std::chrono::seconds(5));
    // The host name in the answer proves that the forward ends at the cabin's own portal and not
    // merely at some portal that returns 200.
    const HttpResponse hostAnswer = blockOn(client.send(hostRequest));
    EXPECT_EQ(hostAnswer.status, 200);
    EXPECT_EQ(hostAnswer.json().object().value(QStringLiteral("hostname")).toString(), QStringLiteral("varnok-cabin"));
    ASSERT_TRUE(waitUntil([&] { return heard(cabin).wsUpdatedAt && heard(cabin).cpuLoad > 0; }, std::chrono::seconds(10)));

    // The refresh timer reads host status for every server.
    EXPECT_TRUE(m.refreshTimerStarted());
    // These host reads arrive on the refresh timer, apart from the websocket figures checked
    // above, so they need a wait of their own.
    ASSERT_TRUE(waitUntil([&] { return heard(home).hostUpdatedAt && heard(cabin).hostUpdatedAt && heard(studio).hostUpdatedAt; }, std::chrono::seconds(10)));
    EXPECT_EQ(home->bluetoothCounterpart, QStringLiteral("[\"41:42:9A:3C:11:7E\", \"Living Room Speaker\"]"));
    EXPECT_EQ(cabin->tsIp4, moved(demo::servers[2].overlayIp));

    // One namespace for all: nothing reported. Secrets never reached the log store.
    EXPECT_TRUE(control("GET", QStringLiteral("/__control/coordination/reports")).json().array().isEmpty());
    // Gives late log lines time to arrive, since the loop below can only check what is already
    // stored.
    spinFor(std::chrono::milliseconds(300));
    for (const QString &line : m_globals->loggedLines()) {
        EXPECT_FALSE(line.contains(QLatin1String(demo::servers[0].password))) << line.toStdString();
        // The token is checked as well as the password, because it is made during the run and no
        // fixed text could stand for it.
        EXPECT_FALSE(line.contains(*home->portalHttpToken)) << line.toStdString();
    }
    EXPECT_TRUE(m_uncaught.isEmpty()) << m_uncaught.join(QLatin1Char('\n')).toStdString();
}

TEST_F(ChainTest, UsbStickMessagesSelectTheServerAndLeadToTheCardReader)
{
    runChain();
    DbServerManager &m = manager();
    const auto studio = server(1);
    // The pushed messages travel over the websocket, so it must have been heard from before the
    // first one is sent.
    ASSERT_TRUE(waitUntil([&] { return bool(heard(studio).wsUpdatedAt); }, std::chrono::seconds(10)));
    int selections = 0;
    auto stickContext = std::make_unique<QObject>();
    // The listener has its own context object so that it can be ended halfway through the test.
    // While it lives, each selection event must name the studio.
    eventBus->on<SelectedServerChangedEvent>(stickContext.get(), [&](const SelectedServerChangedEvent &e) {
        ++selections;
        EXPECT_EQ(e.server, studio);
    });

    const QJsonObject stick{{"dbus_path", "/org/freedesktop/UDisks2/block_devices/sdc1"}, {"lable", "PHOTOS"}};
    ASSERT_EQ(control("POST", QStringLiteral("/__control/servers/varnok-studio/ws/usb-mounted"), stick).status, 200);
    ASSERT_EQ(control("POST", QStringLiteral("/__control/servers/varnok-studio/ws/usb-mounted"), stick).status, 200);
    // The same stick twice is one stick; each message still leads to the page.
    ASSERT_TRUE(waitUntil([&] { return m_routes.size() == 2; }));
    // One entry after two messages shows that the dbus path identifies the stick. The selection
    // and the route are still repeated for each message.
    EXPECT_EQ(heard(studio).usbSticks.size(), 1);
    EXPECT_EQ(m.selectedIndex(), 1);
    EXPECT_EQ(m.selectedServer(), studio);
    EXPECT_EQ(m_routes, (QStringList{QStringLiteral("/home/cardReader"), QStringLiteral("/home/cardReader")}));
    // The control call takes the label at the top level, while the client finds it under
    // disk_info, so this also checks the nesting of the message.
    EXPECT_EQ(heard(studio).usbSticks[0].value(QStringLiteral("disk_info")).toMap().value(QStringLiteral("lable")).toString(),
              QStringLiteral("PHOTOS"));
    ASSERT_TRUE(waitUntil([&] { return selections == 2; }));

    // Its removal empties the list.
    ASSERT_EQ(control("POST", QStringLiteral("/__control/servers/varnok-studio/ws/usb-removed"),
                      QJsonObject{{"dbus_path", "/org/freedesktop/UDisks2/block_devices/sdc1"}}).status, 200);
    ASSERT_TRUE(waitUntil([&] { return heard(studio).usbSticks.isEmpty(); }));
    // The count is still two, so the removal led to no page.
    EXPECT_EQ(m_routes.size(), 2);

    // Out of range: no server selected, and the event says so.
    stickContext.reset();
    // The first listener had to end before this point, because it expects the studio and the next
    // event carries no server.
    QObject context;
    // Starts as a real server, so that a null afterwards can only have come from the event.
    std::shared_ptr<Server> announced = studio;
    eventBus->on<SelectedServerChangedEvent>(&context, [&](const SelectedServerChangedEvent &e) { announced = e.server; });
    // Three servers are listed, so the valid indexes are 0 to 2.
    m.setSelectedIndex(5);
    EXPECT_FALSE(m.selectedServer());
    ASSERT_TRUE(waitUntil([&] { return !announced; }));
}

TEST_F(ChainTest, ServersOfTwoNamespacesAreReportedOnceAfterTheLoad)
{
    // The studio moves to another namespace; the overlay server keeps the demo one.
    backendSql(QStringLiteral("UPDATE server_profile SET details = replace(details, '\"ts_namespace\":\"demo-ns\"', "
                              "'\"ts_namespace\":\"studio-ns\"') WHERE id = ?"),
               {id(1)});
    runChain();
    // Waits for a first report, which comes only after the configured delay once the servers are
    // loaded.
    ASSERT_TRUE(waitUntil([&] { return !control("GET", QStringLiteral("/__control/coordination/reports")).json().array().isEmpty(); }));
    // The fixture sets the report delay to 300 ms, so another 500 ms leaves room for a second
    // report to show up if one were sent.
    spinFor(std::chrono::milliseconds(500));
    const QJsonArray reports = control("GET", QStringLiteral("/__control/coordination/reports")).json().array();
    ASSERT_EQ(reports.size(), 1);
    const QJsonObject report = reports[0].toObject();
    EXPECT_EQ(report.value(QStringLiteral("u")).toString(), QLatin1String(demo::userId));
    // The report names all three servers in list order, not just the one whose namespace differs.
    EXPECT_EQ(report.value(QStringLiteral("s")).toArray(), (QJsonArray{id(0), id(1), id(2)}));
    // The remote server's own namespace is whole, so the overlay still comes up.
    EXPECT_TRUE(server(2)->states.contains(ServerState::vpn));
}

TEST_F(ChainTest, AUserWithoutAccountsEndsWithAnEmptyList)
{
    // A first run stores the accounts; then every account of the user goes away on the backend.
    runChain();
    EXPECT_EQ(manager().state().size(), 3);
    // The rows are deleted while the client still holds its three servers, so the next user event
    // has to empty a list that was filled.
    backendSql(QStringLiteral("DELETE FROM account WHERE user_id = ?"), {QString::fromLatin1(demo::userId)});

    int published = 0;
    QObject::connect(&manager(), &DbServerManager::stateChanged, &manager(), [&] { ++published; });
    const auto user = signedInUser();
    // Only the backend event is fired this time. The local one would load the stored accounts
    // again.
    eventBus->fire(UserLoadedFromSupabaseEvent{user});
    ASSERT_TRUE(waitUntil([&] { return manager().state().isEmpty(); }));
    // An empty list has no valid index, so the selection falls to -1 and the selected server to
    // null.
    EXPECT_EQ(manager().selectedIndex(), -1);
    EXPECT_FALSE(manager().selectedServer());
    EXPECT_GE(published, 1);
    // The link is emptied; the records themselves stay.
    auto stored = localStore->userById(user->id);
    EXPECT_TRUE(localStore->load(stored->localAccts).isEmpty());
    // This differs from the first test, where an account missing from a list that still had others
    // was deleted from the store.
    EXPECT_EQ(localStore->count<LocalAcct>(), 3);
}

TEST_F(ChainTest, ALocalAccountWithoutItsServerIsDroppedAndTheRestLoad)
{
    const auto user = signedInUser();
    // Four accounts cover the cases: one with no server, one with server "b", one whose server has
    // no backend id, and one with server "a".
    auto orphan = std::make_shared<LocalAcct>();
    orphan->username = QStringLiteral("nobody");
    auto kept = std::make_shared<LocalAcct>();
    kept->username = QStringLiteral("demo");
    auto keptServer = std::make_shared<Server>();
    keptServer->supabaseId = QStringLiteral("b");
    kept->server.set(keptServer);
    auto noId = std::make_shared<LocalAcct>();
    auto noIdServer = std::make_shared<Server>();
    noId->server.set(noIdServer);
    auto first = std::make_shared<LocalAcct>();
    auto firstServer = std::make_shared<Server>();
    firstServer->supabaseId = QStringLiteral("a");
    first->server.set(firstServer);
    localStore->writeTxn([&] {
        // They are added out of order on purpose: orphan, "b", no id, "a". The expected list is
        // "a", "b", no id, so insertion order cannot pass by luck.
        for (const auto &a : {orphan, kept, noId, first})
            user->localAccts.add(a);
        localStore->save(user->localAccts);
    });

    int selected = 0;
    QObject context;
    // Exactly one selection is expected for the whole load, and it must name the first server of
    // the sorted list.
    eventBus->on<SelectedServerChangedEvent>(&context, [&](const SelectedServerChangedEvent &e) {
        ++selected;
        EXPECT_EQ(e.server->supabaseId, QStringLiteral("a"));
    });
    // Called directly instead of through an event, so just the local load is tested and no backend
    // answer is involved.
    manager().serversLocallyLoad(user);
    // Ordered by backend id, the one without last.
    ASSERT_EQ(manager().state().size(), 3);
    EXPECT_EQ(manager().state()[0]->supabaseId, QStringLiteral("a"));
    EXPECT_EQ(manager().state()[1]->supabaseId, QStringLiteral("b"));
    EXPECT_FALSE(manager().state()[2]->supabaseId);
    EXPECT_EQ(manager().selectedIndex(), 0);
    EXPECT_TRUE(manager().serversLoaded());
    // The orphan is also taken out of the stored link, not only skipped in memory. Three of the
    // four accounts remain.
    EXPECT_EQ(localStore->load(localStore->userById(user->id)->localAccts).size(), 3);
    EXPECT_TRUE(waitForLog(QStringLiteral("Null server in LocalAccts, with LocalAcct id:[%1]").arg(orphan->id)));
    EXPECT_TRUE(waitForLog(QStringLiteral("Remove LocalAcct id:[%1]").arg(orphan->id)));
    ASSERT_TRUE(waitUntil([&] { return selected == 1; }));

    // A user the store does not know: nothing changes.
    auto stranger = std::make_shared<User>(QStringLiteral("stranger"));
    stranger->id = 999;
    // The list is copied, so the comparison below checks that the same records stand in the same
    // order.
    const ServerList before = manager().state();
    manager().serversLocallyLoad(stranger);
    EXPECT_EQ(manager().state(), before);
    EXPECT_TRUE(waitForLog(QStringLiteral("User not found in local db, id: 999")));
}

TEST_F(ChainTest, TwoRemoteServersShareOneAgentInListOrder)
{
    // The studio's LAN address answers nothing: it too goes through the overlay.
    backendSql(QStringLiteral("UPDATE server_profile SET details = replace(details, '%1/8', '%2/8') WHERE id = ?")
                   .arg(moved(QString::fromLatin1(demo::servers[1].lanAddress).section(QLatin1Char('/'), 0, 0).toLatin1().constData()),
                        moved("127.0.0.32")),
               {id(1)});
    // The address was changed before the chain starts. SetUp had already moved the profiles, so
    // the text to replace is the moved address, cut before its "/8" because moved() takes a bare
    // address.
    runChain();
    const auto studio = server(1);
    const auto cabin = server(2);
    for (const auto &s : {studio, cabin}) {
        EXPECT_TRUE(s->states.contains(ServerState::vpn));
        EXPECT_FALSE(s->states.contains(ServerState::lan));
        EXPECT_TRUE(s->portalHttpToken);
    }
    // Both chains asked for the overlay; one agent serves both.
    EXPECT_EQ(m_tsnetStarts, 2);
    EXPECT_EQ(overlay().runningAgents().size(), 1);
    EXPECT_EQ(control("GET", QStringLiteral("/__control/coordination/agents")).json().array().size(), 1);
    // The agent carries the studio's overlay address, because the studio comes before the cabin in
    // the list.
    EXPECT_EQ(control("GET", QStringLiteral("/__control/coordination/agents")).json().array()[0].toObject().value(QStringLiteral("name")).toString(),
              QStringLiteral("windows-") + moved(demo::servers[1].overlayIp));
    // Each record's forwards reach its own server.
    for (const auto &[s, name] : {std::pair{studio, "varnok-studio"}, std::pair{cabin, "varnok-cabin"}}) {
        const HttpClient client = DbServerManager::portalClient(*s);
        const HttpRequest request = HttpRequest::get(QUrl(QStringLiteral("http://") + *s->portalHttp + QStringLiteral("/host/")),
                                                     std::chrono::seconds(5));
        const HttpResponse answer = blockOn(client.send(request));
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.json().object().value(QStringLiteral("hostname")).toString(), QLatin1String(name));
    }
    EXPECT_NE(studio->tsLocalHttpPort, cabin->tsLocalHttpPort);
}

// The cabin's agent comes up but its forwards lead into silence: the cabin is
// shown offline long before its token attempts run out, and comes back by
// itself once its portal answers.
TEST_F(ChainTest, AServerWhoseOverlayAnswersNothingShowsOfflineWithinTwentySeconds)
{
    // The faults cover both ways to the cabin: each HTTP path answers after two minutes, and the
    // websocket stays silent. The agent itself is not touched and still starts.
    const QString cabin = QStringLiteral("/__control/servers/varnok-cabin");
    ASSERT_EQ(control("POST", cabin + QStringLiteral("/faults"), QJsonObject{{"prefix", "/"}, {"delayMs", 120000}, {"count", -1}}).status, 201);
    ASSERT_EQ(control("POST", cabin + QStringLiteral("/ws/faults"), QJsonObject{{"silent", true}}).status, 200);
    // runChain is not used here, because it waits for all three servers to start and the cabin
    // cannot. The manager still has to exist before the events are fired.
    manager();
    const auto user = signedInUser();
    // The clock starts before the events, so the limit covers sign-in events, agent start and
    // probing together.
    QElapsedTimer clock;
    clock.start();
    eventBus->fire(UserLocallyLoadedEvent{user});
    eventBus->fire(UserLoadedFromSupabaseEvent{user});
    ASSERT_TRUE(waitUntil([&] { return manager().state().size() == 3 && overlay().runningAgents().size() == 1; }, std::chrono::seconds(20)));
    const auto record = server(2);
    // This wait is longer than the limit checked below, so a state that comes slightly late is
    // reported with its measured time instead of as a plain timeout.
    ASSERT_TRUE(waitUntil([&] { return manager().connectionState(*record) == ConnectionState::offline; }, std::chrono::seconds(25)))
        << connectionStateName(manager().connectionState(*record)).toStdString();
    EXPECT_LE(clock.elapsed(), 20'000);
    // The silent cabin must not hold back the home server, which is already connected over its
    // LAN.
    EXPECT_EQ(manager().connectionState(*server(0)), ConnectionState::lan);
    EXPECT_TRUE(waitForLog(QStringLiteral("server %1: probing -> offline (no answer within").arg(id(2))));

    ASSERT_EQ(control("DELETE", cabin + QStringLiteral("/faults")).status, 204);
    ASSERT_EQ(control("DELETE", cabin + QStringLiteral("/ws/faults")).status, 200);
    // No user event is fired after the faults are removed, so the manager has to notice the
    // recovery on its own.
    EXPECT_TRUE(waitUntil([&] { return manager().connectionState(*record) == ConnectionState::overlay; }, std::chrono::seconds(40)))
        << connectionStateName(manager().connectionState(*record)).toStdString();
}

namespace {

// Rewrites one server's profile details in the backend.
void editProfile(Devstack &devstack, int index, const std::function<void(QJsonObject &)> &edit)
{
    // The row must exist, since first() needs a result that is not empty.
    const QVariantMap row =
        devstack.backend().store().query(QStringLiteral("SELECT details FROM server_profile WHERE id = ?"), {id(index)}).first();
    QJsonObject details = QJsonDocument::fromJson(row.value(QStringLiteral("details")).toString().toUtf8()).object();
    // The callback changes the parsed object in place. Call this before the chain runs, so that
    // the client's load sees the edited profile.
    edit(details);
    devstack.backend().store().execute(QStringLiteral("UPDATE server_profile SET details = ? WHERE id = ?"),
                                       {QString::fromUtf8(QJsonDocument(details).toJson(QJsonDocument::Compact)), id(index)});
}

} // namespace

TEST_F(ChainTest, ALanRecordOfARemoteDeviceTakesItsForwards)
{
    // The studio's profile names the cabin's Bluetooth and overlay addresses: one device, two records.
    editProfile(*m_devstack, 1, [&](QJsonObject &d) {
        // Both addresses have to match the cabin's for the two records to count as one device. The
        // Bluetooth address alone is not enough, as the last test here shows.
        d.insert(QStringLiteral("ble_mac"), QLatin1String(demo::servers[2].bleMac));
        d.insert(QStringLiteral("ts_ip4"), moved(demo::servers[2].overlayIp));
    });
    // Its host status says the same overlay address.
    const QJsonObject lan{{"eth0_v4", moved("127.0.0.12") + QStringLiteral("/8")}, {"tailscale0_v4", moved(demo::servers[2].overlayIp)}};
    // lan_info is JSON text inside a JSON object, so the inner object is turned into a string
    // first.
    ASSERT_EQ(control("POST", QStringLiteral("/__control/servers/varnok-studio/host"),
                      QJsonObject{{"lan_info", QString::fromUtf8(QJsonDocument(lan).toJson(QJsonDocument::Compact))}})
                  .status,
              200);
    runChain();
    const auto studio = server(1);
    const auto cabin = server(2);
    // The studio keeps its LAN and gains the overlay as well, a combination that no server in the
    // first test has.
    EXPECT_TRUE(studio->states.contains(ServerState::lan));
    EXPECT_TRUE(studio->states.contains(ServerState::vpn));
    // Equal ports mean that the studio took over the cabin's forwards instead of getting a set of
    // its own.
    EXPECT_EQ(studio->tsLocalHttpPort, cabin->tsLocalHttpPort);
    EXPECT_EQ(studio->tsLocalSmbPort, cabin->tsLocalSmbPort);
    EXPECT_TRUE(studio->tsRunning);
    EXPECT_EQ(overlay().runningAgents().size(), 1);
}

// Each case ends with every server reaching its own portal: a record that
// took another's forwards would send its password there.
class ForwardsTest : public ChainTest {
protected:
    // The flags say how the two profiles are changed before the chain starts.
    struct Case {
        bool studioAway;   // the studio's LAN answers nothing: it too goes through the overlay
        bool noBluetooth;  // neither the studio's nor the cabin's profile has a Bluetooth address
        bool claimsCabins; // the studio's profile claims the cabin's Bluetooth address (not its overlay address)
    };
    // Edits the profiles, runs the chain, then asks each record's portal for its host name. The
    // ASSERT checks inside require it to return void.
    void expectOwnForwards(const Case &c)
    {
        editProfile(*m_devstack, 1, [&](QJsonObject &d) {
            if (c.studioAway) {
                // lan_info is stored as text within the details, so it is parsed, changed and
                // written back as text. Its other entries are kept.
                QJsonObject lan = QJsonDocument::fromJson(d.value(QStringLiteral("lan_info")).toString().toUtf8()).object();
                // The same address that another test uses for a LAN that does not answer, moved to
                // this run's K.
                lan.insert(QStringLiteral("eth0_v4"), moved("127.0.0.32") + QStringLiteral("/8"));
                d.insert(QStringLiteral("lan_info"), QString::fromUtf8(QJsonDocument(lan).toJson(QJsonDocument::Compact)));
            }
            if (c.noBluetooth)
                d.remove(QStringLiteral("ble_mac"));
            if (c.claimsCabins)
                d.insert(QStringLiteral("ble_mac"), QLatin1String(demo::servers[2].bleMac));
        });
        // The cabin's profile is a separate row, so it needs a second edit to lose its address
        // too.
        if (c.noBluetooth)
            editProfile(*m_devstack, 2, [](QJsonObject &d) { d.remove(QStringLiteral("ble_mac")); });
        runChain();
        const auto studio = server(1);
        const auto cabin = server(2);
        ASSERT_TRUE(studio && cabin);
        // The studio is on the overlay exactly when its LAN is away, so one flag decides both
        // states.
        EXPECT_EQ(studio->states.contains(ServerState::vpn), c.studioAway);
        EXPECT_EQ(studio->states.contains(ServerState::lan), !c.studioAway);
        EXPECT_TRUE(cabin->states.contains(ServerState::vpn));
        for (const auto &[s, name] : {std::pair{studio, "varnok-studio"}, std::pair{cabin, "varnok-cabin"}}) {
            // The token may come a little after the start event, so it is waited for before the
            // portal is used.
            EXPECT_TRUE(waitUntil([&] { return s->portalHttpToken.has_value(); }, std::chrono::seconds(10))) << name;
            const HttpClient client = DbServerManager::portalClient(*s);
            const HttpRequest request = HttpRequest::get(QUrl(QStringLiteral("http://") + *s->portalHttp + QStringLiteral("/host/")),
                                                         std::chrono::seconds(5));
            const HttpResponse answer = blockOn(client.send(request));
            EXPECT_EQ(answer.status, 200) << name;
            EXPECT_EQ(answer.json().object().value(QStringLiteral("hostname")).toString(), QLatin1String(name));
        }
        // Different ports are required in each case, even when the studio itself stays on its LAN.
        EXPECT_NE(studio->tsLocalHttpPort, cabin->tsLocalHttpPort);
    }
};

// With no Bluetooth address on either side, two missing values must not count as a match.
// Otherwise one of the two remote servers would take the other's ports.
TEST_F(ForwardsTest, TwoRemoteServersWithoutABluetoothAddressKeepTheirOwnForwards)
{
    expectOwnForwards({.studioAway = true, .noBluetooth = true, .claimsCabins = false});
}

// The studio claims the cabin's Bluetooth address but keeps its own overlay address and a working
// LAN. It must stay on the LAN, without the vpn state, and answer under its own name.
TEST_F(ForwardsTest, ALanServerClaimingARemoteOnesBluetoothAddressKeepsItsLan)
{
    expectOwnForwards({.studioAway = false, .noBluetooth = false, .claimsCabins = true});
}
