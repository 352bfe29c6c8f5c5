/*
 * Checks the dashboard from the records down to the text, icons and buttons on each card, and from
 * clicks back to portal requests and program calls. Most tests load servers through the fixture,
 * edit the records, publish and then read the card by object name. Tests that need answers use a
 * simulated peer, and those that map or remove drives replace the platform with the Windows one
 * and record the calls of fake programs. Checks that something does not happen first spin the
 * event loop for a while, so that a late reaction would still be caught.
 */
#include "dashboard_fixture.h"

#include "components/sshfs_install_dialog.h"
#include "dashboard/arm_server_brief_card.h"
#include "dashboard/arm_servers_brief_list.h"
#include "dashboard/device_list_view.h"
#include "dashboard/disk_ring.h"
#include "dashboard/fading_text.h"
#include "dashboard/folder_item.h"
#include "dashboard/folder_panel.h"
#include "dashboard/paged_carousel.h"
#include "dashboard/server_tab.h"
#include "dashboard/status_chip.h"
#include "dashboard/usage_gauge.h"
#include "durations.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "pages/home_page.h"
#include "platform/windows_platform.h"
#include "platform/windows_sshfs_probe.h"
#include "services/boxes/key_value_box.h"
#include "services/events.h"
#include "services/local_db/server.h"
#include "utilities/formatter.h"
#include "services/windows_service.h"
#include "widgets/modal_layer.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <functional>
#include "fixtures/test_namespaces.h"

namespace {

// The same id that showLiveServerOf gives its server, which the folder size test relies on when it
// builds the storage key.
const QString homeId = QStringLiteral("0b6f-0011");
const QString studioId = QStringLiteral("0b6f-0012");
const QString cabinId = QStringLiteral("0b6f-0021");
// The card is expected to keep the first three words, "Intel Celeron x6211E", and drop the core
// count.
const QString fiveWordCpu = QStringLiteral("Intel Celeron x6211E 4 cores");

QString labelText(QWidget *card, const QString &name)
{
    auto *label = card ? card->findChild<QLabel *>(name) : nullptr;
    // A missing label yields a marker with its name, so an equality check fails readably instead
    // of crashing on a null pointer.
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

bool shown(QWidget *card, const QString &name)
{
    auto *w = card ? card->findChild<QWidget *>(name) : nullptr;
    // isVisibleTo asks whether the widget would show if the card did, so the answer also holds for
    // cards on a carousel page that is out of view. A missing widget counts as not shown.
    return w && w->isVisibleTo(card);
}

} // namespace

TEST_F(DashboardTest, ProgressUntilLoadedThenTheNoHostPanel)
{
    // Opened before the user event is fired, so the view has to tell "not loaded yet" from "loaded
    // and empty".
    openDashboard();
    auto *view = find<DeviceListView>(QStringLiteral("deviceListView"));
    EXPECT_EQ(view->showing(), DeviceListView::Showing::loading);
    EXPECT_NE(waitFor(QStringLiteral("serversLoading")), nullptr);

    // A user without accounts: loading finishes with an empty list, which moves the view from
    // loading to none.
    showServers(storeUser({}));
    ASSERT_TRUE(waitUntil([&] { return view->showing() == DeviceListView::Showing::none; }));
    EXPECT_EQ(find<QLabel>(QStringLiteral("noHostTitle"))->text(), QStringLiteral("暂无关联的设备"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("noHostHint"))->text(), QStringLiteral("请使用手机 App 添加Varnok。"));
    EXPECT_EQ(find(QStringLiteral("noHostPanel"))->size(), QSize(400, 400));
    EXPECT_EQ(find(QStringLiteral("serverCarousel")), nullptr);
    screenshot(QStringLiteral("dashboard_no_servers_900x650"));
    app->resize(1600, 1000);
    // The resize has to be laid out before the picture is taken.
    QCoreApplication::processEvents();
    screenshot(QStringLiteral("dashboard_no_servers_1600x1000"));
}

TEST_F(DashboardTest, OneServerShowsEveryFigureWithoutTabs)
{
    showServers(storeUser({{homeId, QStringLiteral("varnok-home"), LocalRole::admin, fiveWordCpu}}));
    auto server = dbServerManager->state().value(0);
    ASSERT_TRUE(server);
    setLiveFigures(*server);
    openDashboard();
    // The figures were written to the record and session before the page existed; publishing
    // brings the card up to date with them.
    publish();
    ASSERT_EQ(cards().size(), 1);
    ArmServerBriefCard *card = cards().first();
    // The account reaches the card later than the server does, and the role text and the power
    // buttons depend on it.
    ASSERT_TRUE(waitUntil([&] { return card->account() != nullptr; }));

    // The tab bar exists even with one server, but stays hidden.
    EXPECT_FALSE(find(QStringLiteral("serverTabs"))->isVisible());
    EXPECT_EQ(labelText(card, QStringLiteral("serverName")), QStringLiteral("varnok-home"));
    EXPECT_EQ(labelText(card, QStringLiteral("roleText")), QStringLiteral("管理员"));
    EXPECT_EQ(part(card, QStringLiteral("serverImage"))->property("asset").toString(), QStringLiteral("assets/images/device1.png"));
    EXPECT_EQ(labelText(card, QStringLiteral("cpuInfo")), QStringLiteral("Intel Celeron x6211E"));
    // The load is 12.5, and the half is rounded up to 13.
    EXPECT_EQ(part<UsageGauge>(card, QStringLiteral("cpuGauge"))->centreText(), QStringLiteral("CPU\n13%"));
    EXPECT_EQ(part<UsageGauge>(card, QStringLiteral("memGauge"))->centreText(), QStringLiteral("内存\n33%"));
    EXPECT_EQ(labelText(card, QStringLiteral("ramCapacity")), QStringLiteral("16 GB"));
    EXPECT_EQ(labelText(card, QStringLiteral("cpuTempValue")), QStringLiteral("48.0 ℃"));
    EXPECT_EQ(labelText(card, QStringLiteral("trafficValue")), QStringLiteral("1.2 MB/s ▽\n86 KB/s △"));
    // The exact text is left open; it only must not be the placeholder used for a server that is
    // not online.
    EXPECT_NE(labelText(card, QStringLiteral("upForValue")), QStringLiteral("----"));
    EXPECT_TRUE(shown(card, QStringLiteral("lanIcon")));
    EXPECT_FALSE(shown(card, QStringLiteral("overlayIcon")));
    EXPECT_TRUE(part(card, QStringLiteral("statusDot"))->property("online").toBool());
    EXPECT_EQ(labelText(card, QStringLiteral("networkText")), QStringLiteral("192.168.1.5/24"));
    EXPECT_EQ(part<StatusChip>(card, QStringLiteral("networkChip"))->iconName(), QStringLiteral("cable"));
    // Taken from the second element of the JSON pair; the address in the first is not shown here.
    EXPECT_EQ(labelText(card, QStringLiteral("bluetoothText")), QStringLiteral("Living-room speaker"));
    EXPECT_TRUE(shown(card, QStringLiteral("powerBar")));
    EXPECT_TRUE(part(card, QStringLiteral("restartButton"))->isEnabled());
    EXPECT_TRUE(part(card, QStringLiteral("shutdownButton"))->isEnabled());
    EXPECT_EQ(dbServerManager->selectedIndex(), 0);
    spinFor(std::chrono::milliseconds(600)); // the gauges glide to their values
    screenshot(QStringLiteral("dashboard_one_server_900x650"));
    app->resize(1600, 1000);
    spinFor(std::chrono::milliseconds(100));
    screenshot(QStringLiteral("dashboard_one_server_1600x1000"));
}

TEST_F(DashboardTest, MarkupInAServerNameIsShownAsTyped)
{
    const QString name = QStringLiteral("<b>nas</b>");
    showServers(storeUser({{homeId, name, LocalRole::admin, QStringLiteral("<img src=x> Celeron")}}));
    auto server = dbServerManager->state().value(0);
    ASSERT_TRUE(server);
    setLiveFigures(*server);
    // Replaces the address from setLiveFigures, so a third text with markup goes through the card.
    server->eth0CidrV4 = QStringLiteral("<i>10.0.0.1</i>");
    openDashboard();
    publish();
    ASSERT_EQ(cards().size(), 1);
    ArmServerBriefCard *card = cards().first();
    const auto *label = part<QLabel>(card, QStringLiteral("serverName"));
    EXPECT_EQ(shownText(label), name);
    // Qt shows a tooltip that looks like HTML as rich text, so the name has to be escaped in it.
    // Rendering the tooltip here must give the typed name back; unescaped, "<b>nas</b>" would come
    // out as "nas".
    QTextDocument tip;
    tip.setHtml(label->toolTip());
    EXPECT_EQ(tip.toPlainText(), name);
    EXPECT_TRUE(shownText(part<QLabel>(card, QStringLiteral("cpuInfo"))).startsWith(QStringLiteral("<img src=x>")));
    EXPECT_EQ(shownText(part<QLabel>(card, QStringLiteral("networkText"))), QStringLiteral("<i>10.0.0.1</i>"));
}

TEST_F(DashboardTest, DiskRingFreeSpaceOverlayAndWifi)
{
    showServers(storeUser({{homeId, QStringLiteral("varnok-home")}}));
    auto server = dbServerManager->state().value(0);
    // The page opens while the record is still bare, so the checks below cover an update of an
    // existing card, not its first build.
    openDashboard();
    ArmServerBriefCard *card = cards().value(0);
    ASSERT_TRUE(card);

    server->online = true;
    // Round numbers for easy checking: 250 of 1000 used gives the fraction 0.25 and leaves 750
    // free.
    server->storageCapacity = 1000;
    server->storageUsed = 250;
    server->states = {ServerState::lan, ServerState::vpn};
    server->wlan0CidrV4 = QStringLiteral("10.0.0.7/24");
    publish();
    // An empty fraction becomes -1 and fails the comparison instead of being read without a value.
    EXPECT_DOUBLE_EQ(part<DiskRing>(card, QStringLiteral("diskRing"))->fraction().value_or(-1), 0.25);
    // The label ends in a space, which is part of the expected text.
    EXPECT_EQ(labelText(card, QStringLiteral("freeSpace")), Formatter::formatBytes(750, 1) + QLatin1Char(' '));
    EXPECT_EQ(labelText(card, QStringLiteral("capacity")), Formatter::formatBytes(1000, 0));
    // This server was stored without a processor text, and the generic picture is expected in
    // place of the device one.
    EXPECT_EQ(part(card, QStringLiteral("serverImage"))->property("asset").toString(), QStringLiteral("assets/images/device_abstract.png"));
    // The overlay wins over the local network.
    EXPECT_TRUE(card->overlayFlag());
    EXPECT_FALSE(card->lanFlag());
    EXPECT_TRUE(shown(card, QStringLiteral("overlayIcon")));
    EXPECT_FALSE(shown(card, QStringLiteral("lanIcon")));
    // Wi-Fi without a network name: "----" and the fading text holds the address only.
    EXPECT_EQ(part<StatusChip>(card, QStringLiteral("networkChip"))->iconName(), QStringLiteral("wifi"));
    EXPECT_TRUE(shown(card, QStringLiteral("wifiPlaceholder")));
    EXPECT_FALSE(shown(card, QStringLiteral("networkText")));

    // Both changes go out in one publish: the network gets its name while the server goes offline.
    // The name and address must still be shown, with the chips inactive.
    server->wlan0Counterpart = QStringLiteral("HomeNet");
    server->online = false;
    publish();
    auto *fading = part<FadingText>(card, QStringLiteral("wifiFading"));
    // With a name and an address there are two texts to alternate between, so the placeholder
    // gives way to the fading text.
    EXPECT_TRUE(fading->isFading());
    EXPECT_EQ(fading->first(), QStringLiteral("HomeNet"));
    EXPECT_EQ(fading->second(), QStringLiteral("10.0.0.7/24"));
    EXPECT_FALSE(shown(card, QStringLiteral("wifiPlaceholder")));
    EXPECT_FALSE(part<StatusChip>(card, QStringLiteral("networkChip"))->isActive());
    EXPECT_FALSE(part<StatusChip>(card, QStringLiteral("bluetoothChip"))->isActive());
    // Offline: no power buttons, no current uptime.
    EXPECT_FALSE(shown(card, QStringLiteral("powerBar")));
    EXPECT_EQ(labelText(card, QStringLiteral("upForValue")), QStringLiteral("----"));
}

TEST_F(DashboardTest, ThreeServersHaveTabsThatPageTheCarousel)
{
    showServers(storeUser({{homeId, QStringLiteral("varnok-home")},
                           {studioId, QStringLiteral("varnok-studio"), LocalRole::user},
                           {cabinId, QStringLiteral("varnok-cabin"), LocalRole::apply}}));
    for (const auto &server : dbServerManager->state())
        setLiveFigures(*server);
    // Puts the third server back to "never heard from", which is a different state from false,
    // meaning offline. The page is opened afterwards, so its card starts out that way.
    dbServerManager->state()[2]->online = std::nullopt;
    openDashboard();
    publish();
    QList<std::shared_ptr<Server>> selected;
    // Subscribed after the first publish, so the list holds only selections made from here on.
    eventBus->on<SelectedServerChangedEvent>(app.get(), [&](const SelectedServerChangedEvent &e) { selected << e.server; });

    auto *tabs = find(QStringLiteral("serverTabs"));
    ASSERT_TRUE(tabs && tabs->isVisible());
    auto *list = find<ArmServersBriefList>(QStringLiteral("serversBriefList"));
    ASSERT_EQ(list->tabs().size(), 3);
    EXPECT_EQ(list->tabs()[1]->text(), QStringLiteral("varnok-studio"));
    EXPECT_TRUE(list->tabs()[0]->isCurrent());
    spinFor(std::chrono::milliseconds(500));
    screenshot(QStringLiteral("dashboard_three_servers_900x650"));

    click(list->tabs()[2]);
    // The page number and the selection change at once with the click, while the view may still be
    // sliding.
    EXPECT_EQ(list->currentPage(), 2);
    EXPECT_TRUE(list->tabs()[2]->isCurrent());
    EXPECT_FALSE(list->tabs()[0]->isCurrent());
    EXPECT_EQ(dbServerManager->selectedIndex(), 2);
    // The event is waited for, since it need not arrive within the click itself.
    ASSERT_TRUE(waitUntil([&] { return !selected.isEmpty(); }));
    EXPECT_EQ(selected.last(), dbServerManager->state()[2]);
    // The slide has to end before the resize, or the picture would show a position between two
    // pages.
    ASSERT_TRUE(waitUntil([&] { return !list->carousel()->isAnimating(); }));
    app->resize(1600, 1000);
    spinFor(std::chrono::milliseconds(100));
    screenshot(QStringLiteral("dashboard_three_servers_page3_1600x1000"));

    // A publish keeps the cards (keyed by record) and the page.
    const auto before = cards();
    publish();
    EXPECT_EQ(cards(), before);
    EXPECT_EQ(list->currentPage(), 2);

    // Arrow keys page too.
    list->carousel()->setFocus();
    // One page back from the third, from index 2 to 1. The key goes to the carousel itself, which
    // was given the focus first.
    QTest::keyClick(list->carousel(), Qt::Key_Left);
    EXPECT_EQ(dbServerManager->selectedIndex(), 1);
}

TEST_F(DashboardTest, TabsAndArrowKeysSlideTheCarouselWhileStatusMessagesArrive)
{
    showServers(storeUser({{homeId, QStringLiteral("varnok-home")},
                           {studioId, QStringLiteral("varnok-studio"), LocalRole::user},
                           {cabinId, QStringLiteral("varnok-cabin")}}));
    for (const auto &server : dbServerManager->state())
        setLiveFigures(*server);
    openDashboard();
    publish();
    auto *list = find<ArmServersBriefList>(QStringLiteral("serversBriefList"));
    ASSERT_NE(list, nullptr);
    PagedCarousel *carousel = list->carousel();
    // Every status message ends in a publish of the list; they keep coming during the slide.
    QTimer statusMessages;
    // A publish that rebuilt or repositioned the carousel would cut the slide short; one every 10
    // ms makes sure that several fall within it.
    QObject::connect(&statusMessages, &QTimer::timeout, [] { dbServerManager->publishCopy(); });
    statusMessages.start(10);

    // Where the view stood at each turn of the event loop, until it rests on the page.
    auto slideTo = [&](int page, const std::function<void()> &start) {
        QList<double> seen;
        start();
        const bool rested = waitUntil([&] {
            seen << carousel->offset();
            return !carousel->isAnimating() && carousel->offset() == double(page);
        }, std::chrono::seconds(3));
        return std::make_pair(rested, seen);
    };
    auto between = [](const QList<double> &seen, double from, double to) {
        // Counts the samples clearly between the two ends, with a margin of 0.05 on both sides.
        // From 0 to 2 that is above 0.05 and below 1.95; from 2 to 1 it is above 1.05 and below
        // 1.95. The smaller and larger ends are sorted out first, so the direction does not
        // matter.
        return std::count_if(seen.cbegin(), seen.cend(), [&](double x) { return x > std::min(from, to) + 0.05 && x < std::max(from, to) - 0.05; });
    };

    const auto [restedOnThird, towardsThird] = slideTo(2, [&] { click(list->tabs()[2]); });
    EXPECT_TRUE(restedOnThird);
    // A direct jump to the page would leave no samples in between.
    EXPECT_GE(between(towardsThird, 0, 2), 3) << "the slide did not run";
    // Moving from page 0 to 2, the offsets may repeat but must not fall back, which a publish
    // resetting the view would cause.
    EXPECT_TRUE(std::is_sorted(towardsThird.cbegin(), towardsThird.cend()));
    EXPECT_EQ(list->currentPage(), 2);
    EXPECT_EQ(dbServerManager->selectedIndex(), 2);

    carousel->setFocus();
    // Moves the other way, from page 2 to 1, this time by key, while the publishes go on.
    const auto [restedOnSecond, towardsSecond] = slideTo(1, [&] { QTest::keyClick(carousel, Qt::Key_Left); });
    EXPECT_TRUE(restedOnSecond);
    EXPECT_GE(between(towardsSecond, 2, 1), 3) << "the slide did not run";
    EXPECT_EQ(dbServerManager->selectedIndex(), 1);
    statusMessages.stop();
}

TEST_F(DashboardTest, ServerNeverHeardFromSpinsThenTurnsGrey)
{
    // Shortened before the servers load, so the wait is already short whenever it starts. It still
    // leaves room to look at the spinner first.
    durations.offlineFallback = std::chrono::milliseconds(700);
    showServers(storeUser({{homeId, QStringLiteral("varnok-home")}}));
    auto server = dbServerManager->state().value(0);
    server->storageCapacity = 1000;
    server->storageUsed = 600;
    openDashboard();
    ArmServerBriefCard *card = cards().value(0);
    ASSERT_TRUE(card);
    auto *ring = part<DiskRing>(card, QStringLiteral("diskRing"));
    // The sizes are known, yet the ring spins as long as the online state has no value.
    EXPECT_TRUE(ring->isSpinning());
    EXPECT_FALSE(part(card, QStringLiteral("statusDot"))->property("online").toBool());
    EXPECT_FALSE(shown(card, QStringLiteral("powerBar")));
    EXPECT_EQ(labelText(card, QStringLiteral("upForValue")), QStringLiteral("----"));
    // Well below the 700 ms fallback, so the picture still shows the waiting state.
    spinFor(std::chrono::milliseconds(150));
    screenshot(QStringLiteral("dashboard_never_heard_spinner_900x650"));

    // Nothing in the test sets the state; it gets its value when the fallback time runs out.
    ASSERT_TRUE(waitUntil([&] { return server->online.has_value(); }, std::chrono::seconds(3)));
    // An empty optional does not equal false, so this demands a definite "offline".
    EXPECT_EQ(server->online, false);
    EXPECT_FALSE(ring->isSpinning());
    // Once offline, the ring falls back on the stored sizes: 600 of 1000.
    EXPECT_DOUBLE_EQ(ring->fraction().value_or(-1), 0.6);
    EXPECT_FALSE(part(card, QStringLiteral("statusDot"))->property("online").toBool());
    EXPECT_FALSE(shown(card, QStringLiteral("powerBar")));
    EXPECT_EQ(labelText(card, QStringLiteral("upForValue")), QStringLiteral("----"));
    screenshot(QStringLiteral("dashboard_never_heard_offline_900x650"));
}

TEST_F(DashboardTest, OnlyAdministratorsMayUseThePowerButtons)
{
    // One row per role: whether the buttons are enabled, which icon stands for the role and
    // whether its text is shown. Only the administrator gets the buttons and the text.
    struct Case {
        LocalRole role;
        bool enabled;
        QString icon;
        bool adminText;
    } cases[] = {
        {LocalRole::admin, true, QStringLiteral("admin"), true},
        {LocalRole::user, false, QStringLiteral("person"), false},
        {LocalRole::apply, false, QStringLiteral("person_pending"), false},
        {LocalRole::undefined, false, QStringLiteral("person_pending"), false},
    };
    QList<ServerSetup> setups;
    // The accounts are made in the order of the table, because the loop below compares card i with
    // row i.
    for (int i = 0; i < 4; ++i)
        setups << ServerSetup{QStringLiteral("id-%1").arg(i), QStringLiteral("server-%1").arg(i), cases[i].role};
    showServers(storeUser(setups));
    for (const auto &server : dbServerManager->state())
        setLiveFigures(*server);
    openDashboard();
    publish();
    const auto all = cards();
    ASSERT_EQ(all.size(), 4);
    // The role is known to a card only once its account is there, so the last card is waited for
    // before the comparison.
    ASSERT_TRUE(waitUntil([&] { return all.last()->account() != nullptr; }));
    for (int i = 0; i < 4; ++i) {
        // Adds the row number to a failure message.
        SCOPED_TRACE(i);
        ArmServerBriefCard *card = all[i];
        // The bar depends on the server being online and is there for all four roles; the role
        // decides only whether the buttons can be used.
        EXPECT_TRUE(shown(card, QStringLiteral("powerBar")));
        EXPECT_EQ(part(card, QStringLiteral("restartButton"))->isEnabled(), cases[i].enabled);
        EXPECT_EQ(part(card, QStringLiteral("shutdownButton"))->isEnabled(), cases[i].enabled);
        EXPECT_EQ(part(card, QStringLiteral("roleIcon"))->property("icon").toString(), cases[i].icon);
        EXPECT_EQ(shown(card, QStringLiteral("roleText")), cases[i].adminText);
    }
    screenshot(QStringLiteral("dashboard_admin_buttons_900x650"));
    // The second card belongs to the plain user, so this picture shows the disabled buttons.
    find<ArmServersBriefList>(QStringLiteral("serversBriefList"))->carousel()->jumpToPage(1);
    spinFor(std::chrono::milliseconds(600));
    screenshot(QStringLiteral("dashboard_user_buttons_900x650"));
}

TEST_F(DashboardTest, RestartAndShutdownAskBeforeCallingThePortal)
{
    HomeServer *peer = startPeer();
    ASSERT_TRUE(peer);
    showLiveServerOf(peer);
    ArmServerBriefCard *card = cards().value(0);
    // Without the account the restart button would not be enabled yet and the click would do
    // nothing.
    ASSERT_TRUE(waitUntil([&] { return card->account() != nullptr; }));

    // Cancel: nothing is sent.
    click(part(card, QStringLiteral("restartButton")));
    ASSERT_NE(waitFor(QStringLiteral("restartDialog")), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("confirmDialogTitle"))->text(), QStringLiteral("确定要重启设备吗？"));
    screenshot(QStringLiteral("dashboard_restart_dialog_900x650"));
    click(find(QStringLiteral("cancelChip")));
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 0; }));
    // The dialog is already gone; the extra time would let a wrongly sent request reach the peer's
    // log before the count.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(peerRequests(peer, QStringLiteral("/gnome/sys-reboot")), 0);

    click(part(card, QStringLiteral("restartButton")));
    ASSERT_NE(waitFor(QStringLiteral("restartDialog")), nullptr);
    click(find(QStringLiteral("confirmChip")));
    // The cancelled attempt left no entry, so exactly one request must come from this
    // confirmation.
    EXPECT_TRUE(waitUntil([&] { return peerRequests(peer, QStringLiteral("/gnome/sys-reboot")) == 1; }));
    EXPECT_EQ(ModalLayer::openCount(), 0);
    // The peer goes quiet for a moment after the request, then comes back.
    spinFor(std::chrono::milliseconds(800));
    ASSERT_TRUE(waitUntil([&] { return peer->isRunning(); }, std::chrono::seconds(5)));

    click(part(card, QStringLiteral("shutdownButton")));
    ASSERT_NE(waitFor(QStringLiteral("shutdownDialog")), nullptr);
    EXPECT_EQ(find<QLabel>(QStringLiteral("confirmDialogTitle"))->text(), QStringLiteral("确定要关闭设备吗？"));
    screenshot(QStringLiteral("dashboard_shutdown_dialog_900x650"));
    click(find(QStringLiteral("confirmChip")));
    EXPECT_TRUE(waitUntil([&] { return peerRequests(peer, QStringLiteral("/gnome/sys-shutdown")) == 1; }));
}

TEST_F(DashboardTest, LiveFiguresReachTheCardWithinASecond)
{
    HomeServer *peer = startPeer();
    ASSERT_TRUE(peer);
    // setLiveFigures is not called here, so the figures checked below can only have come over the
    // websocket.
    showServers(storeUser({{homeId, QStringLiteral("varnok-home")}}));
    auto server = dbServerManager->state().value(0);
    server->states = {ServerState::lan};
    // Has to come before setupWebsocket, which needs the peer's address and the token from the
    // record.
    pointAt(peer, *server);
    openDashboard();
    ArmServerBriefCard *card = cards().value(0);
    ASSERT_TRUE(card);

    const ServerList one{server};
    dbServerManager->setupWebsocket(one);
    ASSERT_TRUE(waitUntil([&] { return peer->events().clientCount() == 1; }));

    // Chosen to show the conversions: 87.5 becomes 88%, 44.2 becomes 44%, the first of the two
    // temperatures is displayed, and the traffic pair is download, then upload.
    const QJsonObject status{{QStringLiteral("cpu_load"), 87.5},
                             {QStringLiteral("cpu_temp"), QJsonArray{51.5, 40.5}},
                             {QStringLiteral("mem_load"), 44.2},
                             {QStringLiteral("traffic"), QJsonArray{QStringLiteral("3.4 MB/s"), QStringLiteral("120 KB/s")}}};
    QElapsedTimer clock;
    clock.start();
    // The count of 1 means that the message went to the one connected client.
    ASSERT_EQ(peer->events().push(status), 1);
    auto *cpu = part<UsageGauge>(card, QStringLiteral("cpuGauge"));
    ASSERT_TRUE(waitUntil([&] { return cpu->centreText() == QStringLiteral("CPU\n88%"); }, std::chrono::seconds(1)))
        << cpu->centreText().toStdString();
    // The wait above is limited to a second as well, but this measures from before the push.
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(part<UsageGauge>(card, QStringLiteral("memGauge"))->centreText(), QStringLiteral("内存\n44%"));
    EXPECT_EQ(labelText(card, QStringLiteral("cpuTempValue")), QStringLiteral("51.5 ℃"));
    EXPECT_EQ(labelText(card, QStringLiteral("trafficValue")), QStringLiteral("3.4 MB/s ▽\n120 KB/s △"));
    // The test never sets the online state; the status message alone has to turn the dot on and
    // stop the ring.
    EXPECT_TRUE(part(card, QStringLiteral("statusDot"))->property("online").toBool());
    EXPECT_FALSE(part<DiskRing>(card, QStringLiteral("diskRing"))->isSpinning());
    spinFor(std::chrono::milliseconds(500));
    screenshot(QStringLiteral("dashboard_live_figures_900x650"));
}

TEST_F(DashboardTest, FolderSizesOnStartupDoneAndEveryMinute)
{
    // Set before the dashboard is built, so the repeat comes after 400 ms and can be seen within
    // the test.
    durations.folderSizes = std::chrono::milliseconds(400);
    HomeServer *peer = startPeer();
    ASSERT_TRUE(peer);
    auto server = showLiveServerOf(peer);
    FolderPanel *panel = cards().value(0)->folderPanel();
    // The user id 0a1b-2c3d without its dash, as it appears in folder paths.
    EXPECT_EQ(panel->userInPath(), QStringLiteral("0a1b2c3d"));
    EXPECT_EQ(panel->item(0)->title(), QStringLiteral("我的文档"));
    EXPECT_EQ(panel->item(1)->title(), QStringLiteral("备份存档"));
    EXPECT_EQ(panel->item(2)->title(), QStringLiteral("共享文档"));
    // Nothing is asked before the chain has run.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_EQ(peerRequests(peer, QStringLiteral("/dir/size")), 0);
    EXPECT_EQ(panel->sizeText(0), QString());

    // Stands in for the end of the start-up chain, which does not run here; the panel takes it as
    // the signal to ask for sizes.
    eventBus->fire(StartupDoneEvent{{server}});
    ASSERT_TRUE(waitUntil([&] { return !panel->sizeText(0).isEmpty() && !panel->sizeText(1).isEmpty() && !panel->sizeText(2).isEmpty(); }));
    // The size is also kept as a plain byte count under "server id:path". The panel must show that
    // same number, formatted with one decimal.
    const QString stored = box->readText(homeId + QStringLiteral(":/home/0a1b2c3d")).value_or(QString());
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_EQ(panel->sizeText(0), Formatter::formatBytes(stored.toLongLong(), 1));
    // The timer asks again.
    const int first = peerRequests(peer, QStringLiteral("/dir/size"));
    // There are three folders, so three more requests amount to another full round after the count
    // was taken.
    EXPECT_TRUE(waitUntil([&] { return peerRequests(peer, QStringLiteral("/dir/size")) >= first + 3; }, std::chrono::seconds(3)));

    // Without a token nothing is asked and the text is empty.
    server->portalHttpToken.reset();
    // Held in a local until blockOn returns, because a coroutine may keep a reference to its
    // argument rather than a copy.
    const QString mine = panel->myFolderPath();
    QCoro::Task<QString> asked = panel->retrieveSingleFolderSize(mine);
    EXPECT_EQ(blockOn(std::move(asked)), QString());
}

TEST_F(DashboardTest, FolderClickMapsADriveThroughTheOpeningFlow)
{
    // The Windows form with fake programs: no mapping yet, Z: in use.
    FakeProgramDir bin;
    bin.addProgram(QStringLiteral("net"), QStringLiteral("New connections will be remembered.\r\nThere are no entries in the list.\r\n"));
    // C: and Z: are taken, so Y: is the letter expected for the new drive.
    bin.addProgram(QStringLiteral("fsutil"), QStringLiteral("\r\nDrives: C:\\ Z:\\ \r\n"));
    // The home page's SSHFS check reads the registry first: installed.
    bin.addProgram(QStringLiteral("reg"), QStringLiteral("HKEY_LOCAL_MACHINE\\...\\SSHFS-Win\r\n    DisplayName    REG_SZ    SSHFS-Win\r\n"));
    bin.addProgram(QStringLiteral("explorer"), QString());
    // Replaced before the page opens, because the home page's own SSHFS check already runs through
    // the platform.
    platform.resetForTests();
    platform.set(std::make_unique<WindowsPlatform>());

    showServers(storeUser({{homeId, QStringLiteral("Varnok Home")}}));
    auto server = dbServerManager->state().value(0);
    // No peer is started. The address is needed only to build the network path, in which the port
    // is left out.
    server->portalHttp = QStringLiteral("192.168.1.5:8000");
    openDashboard();
    FolderPanel *panel = cards().value(0)->folderPanel();

    // Not online: a click does nothing.
    click(panel->item(2));
    spinFor(std::chrono::milliseconds(300));
    // No net call at all, so the two calls counted further down both belong to the second click.
    EXPECT_TRUE(bin.calls(QStringLiteral("net")).isEmpty());

    // Makes the server online; the same click on the same folder now goes through.
    setLiveFigures(*server);
    publish();
    click(panel->item(2));
    const QString path = QStringLiteral(R"(\\sshfs.r\0a1b2c3d@192.168.1.5\home\public)");
    // Opening the drive comes after mapping it, so both net calls are recorded by now.
    ASSERT_TRUE(waitUntil([&] { return bin.calls(QStringLiteral("explorer")).size() == 1; }));
    const auto net = bin.calls(QStringLiteral("net"));
    ASSERT_EQ(net.size(), 2);
    // The first call lists the existing mappings, to see whether the folder already has a drive.
    EXPECT_EQ(net[0], QStringList{QStringLiteral("use")});
    EXPECT_EQ(net[1], (QStringList{"use", "Y:", path, "/user:demo", "demo-pass", "/Y"}));
    // The label is written without waiting for reg.
    QStringList label;
    // Reg is also called for the SSHFS check, so only calls that begin with "add" are considered.
    // The call is kept in label for the check after the wait, and the number of reg calls is
    // printed if none turns up.
    EXPECT_TRUE(waitUntil([&] {
        for (const QStringList &call : bin.calls(QStringLiteral("reg")))
            if (call.value(0) == QLatin1String("add"))
                label = call;
        return !label.isEmpty();
    })) << bin.calls(QStringLiteral("reg")).size();
    // The label joins the server name and the folder title; the space in "Varnok Home" has become
    // a dash.
    EXPECT_EQ(label.value(7), QStringLiteral("Varnok-Home【共享文档】")) << label.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(bin.calls(QStringLiteral("explorer")).first(), QStringList{QStringLiteral("Y:")});
    EXPECT_EQ(WindowsService::ephemeralMountPoint(), QStringList{QStringLiteral("Y:")});
}

TEST_F(DashboardTest, WindowCloseRemovesDrivesAndEndsTheAgent)
{
    FakeProgramDir bin;
    bin.addProgram(QStringLiteral("net"), QString());
    bin.addProgram(QStringLiteral("taskkill"), QString());
    platform.resetForTests();
    platform.set(std::make_unique<WindowsPlatform>());
    // Maps X: directly through the service, without any card, so that closing the window has a
    // drive to remove.
    blockOn(WindowsService::mountPathAtPoint(QStringLiteral(R"(\\sshfs\0a1b2c3d@192.168.1.5)"), QStringLiteral("X:"),
                                             QStringLiteral("pw"), QStringLiteral("demo")));
    openDashboard();
    // Calls the handler itself instead of closing the window, so the test can go on to look at the
    // recorded calls.
    find<Home>(QStringLiteral("homePage"))->onWindowClose();
    // Checked without waiting: ending the agent has to be done when the handler returns, whereas
    // the removal of the drive may follow a little later.
    EXPECT_EQ(bin.calls(QStringLiteral("taskkill")), (QList<QStringList>{{"/F", "/IM", "varnok-net.exe", "/T"}}));
    EXPECT_TRUE(waitUntil([&] { return bin.calls(QStringLiteral("net")).contains(QStringList{"use", "/delete", "X:", "/Y"}); }));
}

TEST_F(DashboardTest, SshfsDialogOverTheDashboard)
{
    showServers(storeUser({{homeId, QStringLiteral("varnok-home")}}));
    setLiveFigures(*dbServerManager->state().value(0));
    openDashboard();
    publish();
    // Created directly with the Windows prompt, so the dialog appears without any check of what is
    // installed.
    auto *dialog = new SshfsInstallDialog(WindowsSshfsProbe().installPrompt(), find(QStringLiteral("homePage")));
    // The dialog deletes itself when it closes, so the pointer must not be used after the click on
    // OK.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, unlike exec(), which would block the test in a nested event loop.
    dialog->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    spinFor(std::chrono::milliseconds(100));
    const QString folder = QDir(buildDir()).filePath(QStringLiteral("screenshots"));
    // The picture is taken from the dialog itself, so the folder for it has to be made here before
    // saving.
    QDir().mkpath(folder);
    dialog->grab().save(QDir(folder).filePath(QStringLiteral("dashboard_sshfs_dialog.png")));
    QTest::mouseClick(dialog->findChild<QAbstractButton *>(QStringLiteral("sshfsInstallOk")), Qt::LeftButton);
}
