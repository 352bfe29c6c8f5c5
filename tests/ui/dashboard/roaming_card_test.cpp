// How a card tells the way its server is reached while the client roams, and
// the desktop notices of servers that go and come back.

#include "dashboard_fixture.h"
#include "home_server.h"

#include "app/localizations.h"
#include "app/server_notices.h"
#include "app/tray_menu.h"
#include "app/tray_notifier.h"
#include "app/ui_globals.h"
#include "dashboard/arm_server_brief_card.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "services/events.h"
#include "services/local_db/server.h"
#include "services/ssh/host_keys.h"
#include "widgets/modal_layer.h"
#include "utilities/settings.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>

#include "fixtures/test_namespaces.h"

namespace {

// Both the stored server and the host key store use this id: the identity test remembers a key
// under it and reads it back the same way, so the two uses have to match.
const QString homeId = QStringLiteral("0b6f-0011");

// The card tests share one pattern: showOneCard gives the card, its server() is the live object
// behind it, and set changes that object and publishes so that the card follows.
class RoamingCardTest : public DashboardTest {
protected:
    // Stores a user with a single server and waits until exactly one card is up. Gives nullptr
    // when that does not happen in time, so callers assert on the result before they use the card.
    ArmServerBriefCard *showOneCard()
    {
        const auto user = storeUser({{homeId, QStringLiteral("varnok-home")}});
        openDashboard();
        showServers(user);
        if (!waitUntil([&] { return cards().size() == 1; }))
            return nullptr;
        ArmServerBriefCard *card = cards().first();
        setLiveFigures(*card->server());
        publish();
        return card;
    }
    // Writes both fields before the single publish, so nobody is told of a half-made change.
    // Callers read the label or the notice count right after this returns, so they rely on publish
    // having taken full effect by then.
    void set(Server &s, std::set<ServerState> states, std::optional<bool> online)
    {
        s.states = std::move(states);
        s.online = online;
        publish();
    }
    // Takes the same state at both window sizes. The window is back at 900x650 at the end,
    // whatever size it had before, and each resize gets 80 ms of event loop before its picture.
    void shoot(const QString &state, const QString &lang)
    {
        app->resize(900, 650);
        spinFor(std::chrono::milliseconds(80));
        screenshot(QStringLiteral("card_%1_%2_900x650").arg(state, lang));
        app->resize(1600, 1000);
        spinFor(std::chrono::milliseconds(80));
        screenshot(QStringLiteral("card_%1_%2_1600x1000").arg(state, lang));
        app->resize(900, 650);
    }
    // A label that is missing or hidden gives an empty text, so comparing with an expected text
    // also proves that it is shown. Visibility is asked relative to the card, so it does not
    // depend on the windows around it.
    static QString reach(ArmServerBriefCard *card)
    {
        auto *label = part<QLabel>(card, QStringLiteral("reachText"));
        return label && label->isVisibleTo(card) ? label->text() : QString();
    }
};

TEST_F(RoamingCardTest, TheCardSaysLanOverlayOfflineAndReconnectingInBothLanguages)
{
    ArmServerBriefCard *card = showOneCard();
    ASSERT_TRUE(card);
    Server &s = *card->server();
    struct Case {
        QString state;
        std::set<ServerState> states;
        std::optional<bool> online;
        QString zh, en;
    };
    // The pairs fix which state wins: lan beside wan reads as the LAN, vpn beside wan as the
    // overlay. With no state at all and online false the card says offline.
    const QList<Case> cases{
        {"lan", {ServerState::lan, ServerState::wan}, true, "局域网", "On the LAN"},
        {"overlay", {ServerState::wan, ServerState::vpn}, true, "远程网络", "Through the overlay"},
        {"offline", {}, false, "离线", "Offline"},
    };
    for (const QString &lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
        localizations->setLocale(lang);
        for (const Case &c : cases) {
            set(s, c.states, c.online);
            EXPECT_EQ(reach(card), lang == QLatin1String("zh") ? c.zh : c.en) << c.state.toStdString();
            // The power bar is expected for online == true alone. An empty optional compares
            // unequal to true, so an unknown state would count as not online here.
            EXPECT_EQ(part<QWidget>(card, QStringLiteral("powerBar"))->isVisibleTo(card), c.online == true);
            shoot(c.state, lang);
        }
    }
    // The first reconnecting text below is expected in Chinese, while the loop ended in English.
    localizations->setLocale(QStringLiteral("zh"));

    // Reconnecting: a chain run again, held at its internet probe.
    globals->settingsRef().internetProbeUrl = QUrl(backendUrl().toString() + QStringLiteral("/favicon.ico"));
    // The probe has to stay unanswered through the second rerunChain call and the label checks in
    // both languages. Answered at once, the chain could be over before "reconnecting" is ever
    // read.
    addDelay(QStringLiteral("/favicon.ico"), 4000, 3);
    set(s, {ServerState::lan, ServerState::wan}, true);
    dbServerManager->takeAsStarted(card->server());
    ASSERT_TRUE(dbServerManager->rerunChain(card->server()));
    EXPECT_FALSE(dbServerManager->rerunChain(card->server())) << "one chain at a time per server";
    ASSERT_TRUE(waitUntil([&] { return reach(card) == QStringLiteral("正在重新连接…"); }));
    // set put online to true just before the chain began, yet the power bar has to be hidden while
    // it runs.
    EXPECT_FALSE(part<QWidget>(card, QStringLiteral("powerBar"))->isVisibleTo(card));
    shoot(QStringLiteral("reconnecting"), QStringLiteral("zh"));
    localizations->setLocale(QStringLiteral("en"));
    // Read without a wait or a publish: the label has to follow setLocale by itself.
    EXPECT_EQ(reach(card), QStringLiteral("Reconnecting…"));
    shoot(QStringLiteral("reconnecting"), QStringLiteral("en"));
    localizations->setLocale(QStringLiteral("zh"));
    // Found nowhere (no LAN address, no internet): offline once the chain ends.
    EXPECT_TRUE(waitUntil([&] { return dbServerManager->connectionState(s) == ConnectionState::offline; }, std::chrono::seconds(30)));
    EXPECT_EQ(reach(card), QStringLiteral("离线"));
}

TEST_F(RoamingCardTest, AServerWhoseIdentityChangedSaysSoAndItsNewKeyIsTakenOnlyAfterTheQuestion)
{
    ArmServerBriefCard *card = showOneCard();
    ASSERT_TRUE(card);
    const std::shared_ptr<Server> server = card->server();
    // Both keys have the same type and differ in the key part alone, so the type cannot tell them
    // apart and the question has to show fingerprints.
    const HostKey kept{QStringLiteral("ssh-ed25519"), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIGtlcHQta2V5")};
    const HostKey fresh{QStringLiteral("ssh-ed25519"), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIG5ldy1rZXk=")};
    globals->hostKeys().remember(homeId, kept);
    auto *accept = part<QPushButton>(card, QStringLiteral("acceptHostKey"));
    ASSERT_TRUE(accept);
    set(*server, {ServerState::lan, ServerState::wan}, true);
    EXPECT_FALSE(accept->isVisibleTo(card));

    // states and online still say reachable over the LAN. A changed key has to win over both, in
    // connectionState as well as in the card's text.
    server->changedHostKey = fresh;
    publish();
    for (const QString &lang : {QStringLiteral("zh"), QStringLiteral("en")}) {
        localizations->setLocale(lang);
        EXPECT_EQ(dbServerManager->connectionState(*server), ConnectionState::identityChanged);
        EXPECT_EQ(reach(card), lang == QLatin1String("zh") ? QStringLiteral("身份已改变") : QStringLiteral("Its identity changed"));
        EXPECT_TRUE(accept->isVisibleTo(card));
        EXPECT_EQ(accept->text(), lang == QLatin1String("zh") ? QStringLiteral("接受新密钥") : QStringLiteral("Accept the new key"));
        shoot(QStringLiteral("identity_changed"), lang);
    }

    // The question names both keys; only "confirm" takes the new one.
    click(accept);
    ASSERT_NE(waitFor(QStringLiteral("acceptHostKeyDialog")), nullptr);
    const QString question = find<QLabel>(QStringLiteral("confirmDialogTitle"))->text();
    EXPECT_TRUE(question.contains(kept.fingerprint()) && question.contains(fresh.fingerprint())) << question.toStdString();
    screenshot(QStringLiteral("card_accept_new_key_en_900x650"));
    // Cancelling must leave the kept key and changedHostKey as they were. The second half of the
    // test needs that, since it clicks the same button again.
    click(find(QStringLiteral("cancelChip")));
    // With the first dialog still open, the next waitFor could find that one instead of the newly
    // opened one.
    ASSERT_TRUE(waitUntil([] { return ModalLayer::openCount() == 0; }));
    EXPECT_EQ(globals->hostKeys().keyOf(homeId), kept);
    EXPECT_TRUE(server->changedHostKey.has_value());

    click(accept);
    ASSERT_NE(waitFor(QStringLiteral("acceptHostKeyDialog")), nullptr);
    click(find(QStringLiteral("confirmChip")));
    ASSERT_TRUE(waitUntil([&] { return globals->hostKeys().keyOf(homeId) == fresh; }));
    // Checked without a wait, so the mark has to be gone by the time the store holds the new key.
    // The button on the card may follow later and is waited for.
    EXPECT_FALSE(server->changedHostKey.has_value());
    EXPECT_TRUE(waitUntil([&] { return !accept->isVisibleTo(card); }));
    // Only the end of identityChanged is asked for; which state comes next is left open.
    EXPECT_NE(dbServerManager->connectionState(*server), ConnectionState::identityChanged);
    localizations->setLocale(QStringLiteral("zh"));
}

TEST_F(RoamingCardTest, NoticesTellGoneAndBackAndSticksOnlyWhileTheWindowIsElsewhere)
{
    ArmServerBriefCard *card = showOneCard();
    ASSERT_TRUE(card);
    Server &s = *card->server();
    TrayNotifier tray;
    QSignalSpy notified(&tray, &TrayNotifier::notified);
    bool looking = false;
    // looking is captured by reference, so the test can turn the window to or away from the user
    // between two changes. The spy is connected before this object exists and so misses no notice.
    ServerNotices notices(*dbServerManager, *eventBus, tray, [&] { return looking; });

    set(s, {ServerState::lan}, true);
    set(s, {ServerState::wan, ServerState::vpn}, true); // a new path is no news
    ASSERT_EQ(notified.count(), 0);
    set(s, {}, false);
    ASSERT_EQ(notified.count(), 1);
    EXPECT_EQ(notified.last().at(0).toString(), QStringLiteral("varnok-home 已离线"));
    set(s, {ServerState::lan}, true);
    ASSERT_EQ(notified.count(), 2);
    EXPECT_EQ(notified.last().at(0).toString(), QStringLiteral("varnok-home 已恢复连接"));

    // Looked at: nothing pops up, but what happened is remembered.
    looking = true;
    set(s, {}, false);
    // The count stays 2 through going offline while looked at and through the repeated offline
    // after it. The return then makes it 3, which needs the unseen loss to have been remembered.
    looking = false;
    set(s, {}, false);
    EXPECT_EQ(notified.count(), 2);
    set(s, {ServerState::lan}, true);
    EXPECT_EQ(notified.count(), 3);

    // The event carries just a route, while the notice has to name varnok-home, so the server is
    // selected first.
    dbServerManager->setSelectedIndex(0);
    eventBus->fire(PageNavigationEvent{QLatin1String(DbServerManager::cardReaderRoute)});
    ASSERT_TRUE(waitUntil([&] { return notified.count() == 4; }));
    EXPECT_EQ(notified.last().at(1).toString(), QStringLiteral("varnok-home 上插入了一个 U 盘。"));
}

TEST_F(RoamingCardTest, TheTrayMenuOpensSignsOutAndQuitsInTheChosenLanguage)
{
    TrayNotifier tray;
    int opened = 0, signedOut = 0, quit = 0;
    bool signedIn = false;
    // The callbacks are, in order, open, sign out, quit and the question whether somebody is
    // signed in. They work on the locals by reference.
    TrayMenu menu(tray, TrayMenu::Actions{[&] { ++opened; }, [&] { ++signedOut; }, [&] { ++quit; }, [&] { return signedIn; }});
    auto *open = menu.menu()->findChild<QAction *>(QStringLiteral("trayOpen"));
    auto *signOut = menu.menu()->findChild<QAction *>(QStringLiteral("traySignOut"));
    auto *leave = menu.menu()->findChild<QAction *>(QStringLiteral("trayQuit"));
    ASSERT_TRUE(open && signOut && leave);
    EXPECT_EQ(open->text(), QStringLiteral("打开 Varnok"));
    EXPECT_FALSE(signOut->isEnabled()) << "nobody to sign out";
    signedIn = true;
    localizations->setLocale(QStringLiteral("en"));
    // Sign-in state and language have both changed since the menu was built; the text and the
    // enabled state are checked after this call.
    menu.refresh();
    EXPECT_EQ(signOut->text(), QStringLiteral("Sign out"));
    EXPECT_TRUE(signOut->isEnabled());
    open->trigger();
    signOut->trigger();
    leave->trigger();
    EXPECT_EQ(std::tuple(opened, signedOut, quit), std::tuple(1, 1, 1));
    // Tests here that set no locale expect Chinese texts, so the language is put back.
    localizations->setLocale(QStringLiteral("zh"));
}

} // namespace
