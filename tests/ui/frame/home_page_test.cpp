/*
 * Drives the home page inside the running application against the devstack backend: tabs, the back
 * action, signing out, the upgrade button, the administrator notice, the avatar and the order of
 * requests at start. HomePageTest signs in without the login form and opens /home; a test then
 * acts through widgets, shared values or the event bus and reads back the widgets, the location
 * and the backend's request log. Effects arrive through the event loop, so tests wait for a
 * condition, or spin for a fixed time where they must show that nothing happens. The loops over
 * cases open the application anew for each case and close it before the next.
 */
#include "ui_test.h"

#include "app/my_app.h"
#include "app/router.h"
#include "app/ui_globals.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "components/sshfs_install_dialog.h"
#include "pages/home_page.h"
#include "platform/linux_sshfs_probe.h"
#include "platform/platform.h"
#include "platform/windows_platform.h"
#include "services/backend/supabase_client.h"
#include "services/boxes/key_value_box.h"
#include "services/events.h"
#include "services/local_db/server.h"
#include "session_lifecycle.h"
#include "utilities/http_in_flight.h"
#include "widgets/avatar_view.h"
#include "widgets/modal_layer.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include <QStackedWidget>

#include <functional>
#include "fixtures/test_namespaces.h"

namespace {

// Catches what the upgrade button opens instead of starting a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    UrlCatcher()
    {
        // Qt finds the slot by its name as a string, so `open` must stay a slot taking a QUrl and
        // the class needs Q_OBJECT, with the moc file included at the end.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    }
    ~UrlCatcher() override
    {
        // Handlers are registered for the whole process, so they are removed here to give later
        // tests the normal way of opening addresses again.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

class HomePageTest : public UiTest {
protected:
    // The sign-in comes first, so the page opens with a session and the login form plays no part.
    // The default size is the one written into the screenshot names.
    Home *openHome(QSize size = {900, 650})
    {
        signInDirectly(demoEmail, demoPassword);
        openApp(QStringLiteral("/home"), size);
        return find<Home>(QStringLiteral("homePage"));
    }
    // Looks the page up at each call instead of keeping a pointer, so it stays right after
    // closeApp and another openHome.
    Home *home() const { return find<Home>(QStringLiteral("homePage")); }
    // Reads what the stack really shows, while tabIndexOnHomePage is the shared value behind it;
    // the tests check that the two follow each other.
    int currentTab() const { return find<QStackedWidget>(QStringLiteral("homeTabs"))->currentIndex(); }
};

TEST_F(HomePageTest, AnnouncesTheSignedInUserAfterStarting)
{
    QList<AuthUser> events;
    // The listeners stand before openHome because the event is fired while the page starts, and
    // one added later could miss it.
    eventBus->on<LoginSucceededEvent>([&](const LoginSucceededEvent &e) { events << e.user; });
    QStringList signedIn;
    QObject::connect(&appServices->session(), &SessionLifecycle::signedIn, [&](const AuthUser &user) { signedIn << user.id; });
    openHome();
    ASSERT_TRUE(waitUntil([&] { return events.size() == 1; }));
    EXPECT_EQ(events.first().id, demoUserId);
    // Gives a second signal time to come. Comparing the whole list then fails on a repeated
    // sign-in as well as on a missing one.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(signedIn, QStringList{demoUserId});
}

TEST_F(HomePageTest, TabsFollowTheRailAndStayAlive)
{
    openHome();
    EXPECT_EQ(currentTab(), 0);
    // The pointer is taken before any switching. Finding the same one after going from tab 2 to
    // tab 3 shows that leaving a tab does not rebuild its page.
    QWidget *terminal = home()->tabPage(2);
    click(find(QStringLiteral("tabTerminal")));
    EXPECT_EQ(tabIndexOnHomePage->value(), 2);
    EXPECT_EQ(currentTab(), 2);
    click(find(QStringLiteral("tabMy")));
    EXPECT_EQ(currentTab(), 3);
    EXPECT_EQ(home()->tabPage(2), terminal);
    // The other direction: writing the shared value moves the stack without a click on the rail.
    tabIndexOnHomePage->setValue(1);
    EXPECT_EQ(currentTab(), 1);
}

TEST_F(HomePageTest, TheTerminalTabStartsAfreshForAnotherSshAddress)
{
    openHome();
    // A tab that starts afresh gets a new page widget, so comparing these pointers tells which
    // tabs were rebuilt.
    QWidget *terminal = home()->tabPage(2);
    QWidget *downloader = home()->tabPage(1);
    auto server = std::make_shared<Server>();
    server->supabaseId = QStringLiteral("server-1");
    server->portalSsh = QStringLiteral("192.168.1.5:22");
    // This state brings a new server id as well as a new SSH address, so tabs 1 and 2 are both
    // replaced.
    dbServerManager->setState({server}, 0);
    EXPECT_NE(home()->tabPage(2), terminal);
    EXPECT_NE(home()->tabPage(1), downloader);
    terminal = home()->tabPage(2);
    downloader = home()->tabPage(1);
    // Same server, new SSH address: only the terminal is new.
    server->portalSsh = QStringLiteral("127.0.0.1:40022");
    // The list holds the same Server object, altered in place. The change can be seen only against
    // an address kept from before; comparing the server pointers would find nothing new.
    dbServerManager->setState({server}, 0);
    EXPECT_NE(home()->tabPage(2), terminal);
    EXPECT_EQ(home()->tabPage(1), downloader);
}

TEST_F(HomePageTest, BackActionsWalkToTheExitDialog)
{
    openHome();
    bool defaultRan = false;
    // Takes the place of the action that ends the application, so the test can see that it was
    // reached and still go on.
    backActions->setDefaultAction([&] { defaultRan = true; });
    tabIndexOnHomePage->setValue(2);
    // 1. tab 2 → tab 0, nothing else
    pressBack();
    ASSERT_TRUE(waitUntil([&] { return currentTab() == 0; }));
    EXPECT_EQ(find(QStringLiteral("exitAppDialog")), nullptr);
    // 2. the exit dialog
    pressBack();
    ASSERT_NE(waitFor(QStringLiteral("exitAppDialog")), nullptr);
    EXPECT_TRUE(home()->isExitDialogShowing());
    screenshot(QStringLiteral("home_exit_dialog_zh_900x650"));
    // 3. nothing while it is open
    pressBack();
    // There is no condition to wait for here, so time is simply allowed to pass. A count of 1 then
    // means that no second dialog was stacked on the first.
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(ModalLayer::openCount(), 1);
    EXPECT_FALSE(defaultRan);
    // Cancel keeps the application.
    click(find(QStringLiteral("exitAppCancel")));
    // The page's own flag must be down again, since a back press is ignored while the dialog is
    // showing and the one further below has to open it anew.
    ASSERT_TRUE(waitUntil([&] { return !home()->isExitDialogShowing(); }));
    spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(defaultRan);
    EXPECT_EQ(location(), QStringLiteral("/home"));
    // Confirm leaves the action to the default, which ends the application.
    pressBack();
    ASSERT_NE(waitFor(QStringLiteral("exitAppDialog")), nullptr);
    click(find(QStringLiteral("exitAppConfirm")));
    EXPECT_TRUE(waitUntil([&] { return defaultRan; }));
}

TEST_F(HomePageTest, BackOnAPageAboveHomePopsIt)
{
    openHome();
    app->router()->push(QStringLiteral("/home/downloader"));
    EXPECT_EQ(location(), QStringLiteral("/home/downloader"));
    // The page starts on tab 0, where a back press taken by the home page would bring up the exit
    // dialog. Its absence below shows that the page on top took the press.
    pressBack();
    EXPECT_TRUE(waitForLocation(QStringLiteral("/home")));
    EXPECT_EQ(find(QStringLiteral("exitAppDialog")), nullptr);
}

TEST_F(HomePageTest, LogoutCancelledChangesNothing)
{
    openHome();
    // Written after the page has opened, so it has no part in the start; it is there to show that
    // cancelling leaves it alone.
    safeBox->write(QStringLiteral("login-pwd"), demoPassword);
    click(find(QStringLiteral("exitAccountButton")));
    ASSERT_NE(waitFor(QStringLiteral("logoutDialog")), nullptr);
    screenshot(QStringLiteral("home_logout_dialog_zh_900x650"));
    click(find(QStringLiteral("logoutCancel")));
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(location(), QStringLiteral("/home"));
    EXPECT_TRUE(supabase->currentSession().has_value());
    EXPECT_TRUE(safeBox->contains(QStringLiteral("login-pwd")));
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/logout")), 0);
}

TEST_F(HomePageTest, LogoutConfirmedSignsOutAndTheLoginPageDoesNotSignInAgain)
{
    // Both remembered values are present, which is what the login page needs to sign in by itself.
    // The end of the test shows that it does not do so after a logout.
    safeBox->write(QStringLiteral("login-email"), demoEmail);
    safeBox->write(QStringLiteral("login-pwd"), demoPassword);
    openHome();
    tabIndexOnHomePage->setValue(3);
    click(find(QStringLiteral("exitAccountButton")));
    ASSERT_NE(waitFor(QStringLiteral("logoutDialog")), nullptr);
    click(find(QStringLiteral("logoutConfirm")));
    ASSERT_TRUE(waitForLocation(QStringLiteral("/login")));
    EXPECT_FALSE(supabase->currentSession().has_value());
    EXPECT_EQ(tabIndexOnHomePage->value(), 0);
    // The flag is set and the password is gone, while the address stays so that the login page can
    // prefill it.
    EXPECT_EQ(safeBox->readBool(QStringLiteral("logout")), true);
    EXPECT_FALSE(safeBox->contains(QStringLiteral("login-pwd")));
    EXPECT_EQ(safeBox->readText(QStringLiteral("login-email")), demoEmail);
    // The location may change before the request reaches the backend's log, so the count is waited
    // for instead of read at once.
    EXPECT_TRUE(waitUntil([&] { return requestCount(QStringLiteral("/auth/v1/logout")) == 1; }));
    // The login page only prefills the address.
    spinFor(std::chrono::milliseconds(150));
    EXPECT_EQ(location(), QStringLiteral("/login"));
    // The one request belongs to the sign-in made before the page opened; an automatic sign-in on
    // the login page would make it 2.
    EXPECT_EQ(requestCount(QStringLiteral("/auth/v1/token")), 1);
}

// Whoever signs out (the home page's button, the tray's menu on any page),
// the frame follows the session to the login page; a closing window stays.
TEST_F(HomePageTest, TheFrameFollowsASignOutToTheLoginPageWhereverItComesFrom)
{
    // Each case gives the location shown when `act` runs and where the frame must end. The first
    // goes from /home/downloader to /login with the tab index back at 0; the last stays at /home
    // with the index still 3.
    struct Case {
        const char *name;
        QString shown;
        std::function<void()> act;
        QString expected;
        int expectedTab;
    } cases[] = {
        {"a sign-out above the home page", QStringLiteral("/home/downloader"), [] { appServices->session().signOut(); },
         QStringLiteral("/login"), 0},
        {"a sign-out on another tab", QStringLiteral("/home"), [] { appServices->session().signOut(); },
         QStringLiteral("/login"), 0},
        {"the window closing", QStringLiteral("/home"), [] { appServices->session().teardown(); }, QStringLiteral("/home"), 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openHome();
        tabIndexOnHomePage->setValue(3);
        // openHome already stands at /home, so only a different location is pushed; pushing /home
        // as well would put a second page on top of the first.
        if (c.shown != QLatin1String("/home"))
            app->router()->push(c.shown);
        ASSERT_EQ(location(), c.shown);
        c.act();
        // For the closing window the expected location is the current one, so this wait proves
        // little by itself. The spin after it is what gives a late move to the login page time to
        // show.
        EXPECT_TRUE(waitForLocation(c.expected));
        spinFor(std::chrono::milliseconds(100));
        EXPECT_EQ(location(), c.expected);
        // The index was set to 3 above, so 0 can only come from a reset and 3 means that it was
        // left alone.
        EXPECT_EQ(tabIndexOnHomePage->value(), c.expectedTab);
        closeApp();
        // Lets the exchanges of this case end before the next one opens the application, so that
        // late answers do not run into it.
        EXPECT_TRUE(waitUntil([] { return httpExchangesInFlight() == 0; }, std::chrono::seconds(15)));
    }
}

TEST_F(HomePageTest, UpgradeButtonShowsForAnyOtherVersion)
{
    // The client runs 1.0.0+1.
    struct Case {
        const char *name;
        // The last row listed counts as the newest: with 0.9.0 build 3 followed by 1.0.0 build 1,
        // the second is compared, equals the client, and no button shows. Any difference counts,
        // not only a higher number, so 0.9.0 build 3 alone shows the button, and so does 1.0.0
        // without a build. Without a row there is nothing to compare, which counts as up to date.
        QList<DesktopRow> rows;
        bool upgrade;
    } cases[] = {
        {"newer", {{QStringLiteral("1.1.0"), QStringLiteral("7")}}, true},
        {"older", {{QStringLiteral("0.9.0"), QStringLiteral("3")}}, true},
        {"equal", {{QStringLiteral("1.0.0"), QStringLiteral("1")}}, false},
        {"without build", {{QStringLiteral("1.0.0"), std::nullopt}}, true},
        {"newest row equal, older one different", {{QStringLiteral("0.9.0"), QStringLiteral("3")}, {QStringLiteral("1.0.0"), QStringLiteral("1")}}, false},
        {"no row", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setDesktopRows(c.rows);
        // Without this the count would still hold the request of the case before, and the wait for
        // exactly 1 could pass before this case has asked.
        clearRequests();
        openHome();
        ASSERT_TRUE(waitUntil([&] { return requestCount(QStringLiteral("/rest/v1/desktop")) == 1; }));
        // A logged request does not mean that its answer has been handled. The cases without a
        // button have no change to wait for, so they need this pause to mean anything.
        spinFor(std::chrono::milliseconds(80));
        auto *upgrade = find<QAbstractButton>(QStringLiteral("appUpgradeButton"));
        EXPECT_EQ(upgrade->isVisible(), c.upgrade);
        EXPECT_EQ(home()->isUpToDate(), !c.upgrade);
        if (c.upgrade) {
            // Lives only in this block, so the handlers are gone again as soon as the click has
            // been checked.
            UrlCatcher catcher;
            click(upgrade);
            ASSERT_EQ(catcher.opened.size(), 1);
            EXPECT_EQ(catcher.opened.first(), QUrl(QStringLiteral("https://127.0.0.1:9/downloads/setup.exe")));
        }
        closeApp();
        // Waited for to the end, so that the next case signs in without a session left from this
        // one.
        blockOn(supabase->signOut());
    }
    // The log was last cleared at the start of the final case, so the first matching entry is that
    // case's version request.
    const auto &entries = devstack->requestLog().entries();
    const auto query = std::find_if(entries.begin(), entries.end(),
                                    [](const RequestLogEntry &e) { return e.path == QLatin1String("/rest/v1/desktop"); });
    ASSERT_NE(query, entries.end());
    // The backend does the choosing: it filters by platform, sorts by creation time with the
    // newest first and returns one row, so the client compares a single version.
    EXPECT_TRUE(query->query.contains(QStringLiteral("description=eq.windows"))) << query->query.toStdString();
    EXPECT_TRUE(query->query.contains(QStringLiteral("order=created_at.desc")));
    EXPECT_TRUE(query->query.contains(QStringLiteral("limit=1")));
}

TEST_F(HomePageTest, FailingVersionCheckIsLoggedAndChangesNothing)
{
    // The fault stays in force for all attempts, so the 3 requests counted below are the first try
    // and two repeats.
    addFault(QStringLiteral("/rest/v1/desktop"), 500, -1);
    openHome();
    ASSERT_TRUE(globals->waitForLogLine(QStringLiteral("err on checkLatestVersion")));
    EXPECT_EQ(requestCount(QStringLiteral("/rest/v1/desktop")), 3);
    // A check that failed is treated like an equal version, which keeps the button hidden.
    EXPECT_TRUE(home()->isUpToDate());
    EXPECT_FALSE(find(QStringLiteral("appUpgradeButton"))->isVisible());
}

TEST_F(HomePageTest, UpgradeAddressThatIsNotAWebAddressIsNotOpened)
{
    // The higher version makes the button appear; the third value replaces the download address
    // with one of another scheme.
    setDesktopRows({{QStringLiteral("2.0.0"), QStringLiteral("1"), QStringLiteral("file:///tmp/evil.exe")}});
    openHome();
    auto *upgrade = find<QAbstractButton>(QStringLiteral("appUpgradeButton"));
    ASSERT_TRUE(waitUntil([&] { return upgrade->isVisible(); }));
    UrlCatcher catcher;
    // UrlCatcher takes only http and https by itself. With this scheme added, an opened file
    // address would be recorded too, so the empty list below really means that nothing was opened.
    // It has to be removed by hand, because the destructor does not know about it.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    click(upgrade);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    EXPECT_TRUE(catcher.opened.isEmpty());
}

TEST_F(HomePageTest, OverlayStartShowsTheAdministratorNoticeOnWindowsOnly)
{
    // Linux: the agent needs no administrator, so nothing is said.
    openHome();
    // Fired by hand, so the notice is tested without starting an overlay.
    eventBus->fire(TsnetStartEvent{});
    spinFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(snackText().isEmpty());
    EXPECT_EQ(find<SnackBar>(QStringLiteral("adminNotice")), nullptr);
    closeApp();

    // The platform is exchanged while no window is open, and the page is then opened anew on top
    // of it. This reaches the Windows behaviour without running on Windows.
    platform.resetForTests();
    platform.set(std::make_unique<WindowsPlatform>());
    openHome();
    eventBus->fire(TsnetStartEvent{});
    ASSERT_TRUE(waitForSnack(QStringLiteral("远程访问时, 请【以管理员身份运行】本程序！")));
    auto *notice = find<SnackBar>(QStringLiteral("adminNotice"));
    ASSERT_NE(notice, nullptr);
    // Half the window in whole pixels: a width of 900 gives 450.
    EXPECT_EQ(notice->width(), app->width() / 2);
    screenshot(QStringLiteral("home_admin_notice_zh_900x650"));
    // Nothing is clicked here; the notice has to go away by itself.
    EXPECT_TRUE(waitUntil([&] { return snackText().isEmpty(); }));
}

TEST_F(HomePageTest, AvatarUsesTheDefaultPictureWithTheNameAsPlaceholder)
{
    openHome();
    auto *avatar = find<AvatarView>(QStringLiteral("homeAvatar"));
    EXPECT_EQ(avatar->imageUrl().toString(),
              backendUrl().toString() + QStringLiteral("/storage/v1/object/public/avatars/avatar_default.png"));
    EXPECT_EQ(avatar->placeholder(), QStringLiteral("demo"));
    // The picture is fetched from the backend, so it arrives some time after the page; until then
    // the placeholder stands in.
    EXPECT_TRUE(waitUntil([&] { return avatar->hasImage(); }));
}

TEST_F(HomePageTest, TheVersionCheckWaitsForTheSshfsPromptToClose)
{
    // SSHFS "missing": the prompt opens when the page starts.
    auto probe = std::make_unique<LinuxSshfsProbe>();
    probe->fuseDevice = QStringLiteral("/nonexistent/fuse");
    // The platform takes ownership of the probe. It stays in place for both rounds, so the prompt
    // opens again at the second start.
    platform->setSshfs(std::move(probe));
    for (const bool byEscape : {true, false}) {
        SCOPED_TRACE(byEscape ? "closed with Esc" : "closed from the title bar");
        clearRequests();
        openHome();
        SshfsInstallDialog *dialog = nullptr;
        // The dialog is looked up again on each try, because it may not exist yet, and the pointer
        // found is the one used below.
        ASSERT_TRUE(waitUntil([&] { return (dialog = app->findChild<SshfsInstallDialog *>()) && dialog->isVisible(); }));
        spinFor(std::chrono::milliseconds(300));
        EXPECT_EQ(requestCount(QStringLiteral("/rest/v1/desktop")), 0) << "the version was asked while the prompt showed";
        // Esc and closing the window are separate ways out of the dialog, and both must let the
        // version check go on.
        if (byEscape)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            dialog->close();
        EXPECT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
        EXPECT_TRUE(waitUntil([&] { return requestCount(QStringLiteral("/rest/v1/desktop")) == 1; }));
        closeApp();
    }
}

TEST_F(HomePageTest, ClosingTheWindowEndsTheAuthSubscription)
{
    openHome();
    EXPECT_TRUE(home()->isListeningToAuth());
    // What the page asks for at its start has come.
    ASSERT_TRUE(waitUntil([&] { return find<AvatarView>(QStringLiteral("homeAvatar"))->hasImage(); }));
    ASSERT_TRUE(waitUntil([&] { return requestCount(QStringLiteral("/rest/v1/desktop")) == 1; }));
    // The server list loads in the background too: wait until the backend has been quiet for a while.
    int seen = -1;
    // `seen` starts at -1, so the first pass is never quiet. With 5 requests logged, that pass
    // stores 5 and spins for 200 ms; if the second still counts 5, the backend was quiet in
    // between and the wait ends.
    ASSERT_TRUE(waitUntil([&] {
        const int now = requestCount(QStringLiteral("/"));
        const bool quiet = now == seen;
        seen = now;
        spinFor(std::chrono::milliseconds(200));
        return quiet;
    }));
    // Has to come after the quiet spell; otherwise requests from the start would be counted as
    // sent by the closing.
    clearRequests();
    // Only the signal is sent and the window is not really closed, so the page still exists and
    // can be asked about its subscription.
    emit windowEvents->closing();
    spinFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(home()->isListeningToAuth());
    // Removing the channels when none was subscribed sends nothing.
    EXPECT_EQ(requestCount(QStringLiteral("/")), 0);
}

} // namespace

#include "home_page_test.moc"
