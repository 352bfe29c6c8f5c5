// The dashboard goes away (the window closes, another tab hides it, the
// account signs out) while one of its flows waits: a power dialog, the power
// call it sends, the folder sizes, the version check or the sign-out dialog.
// Nothing of it runs on and no request is left under way.

#include "dashboard_fixture.h"
#include "teardown_endings.h"

#include "control/fault_injector.h"
#include "home_server.h"

#include "app/router.h"
#include "app/ui_globals.h"
#include "dashboard/arm_server_brief_card.h"
#include "durations.h"
#include "globals.h"
#include "pages/home_page.h"
#include "services/events.h"
#include "services/local_db/server.h"
#include "session_lifecycle.h"
#include "services/folder_shortcuts.h"
#include "utilities/http_in_flight.h"
#include "widgets/modal_layer.h"

#include "fixtures/test_namespaces.h"

namespace {

// In the table exactly one of heldPrefix and dialog is set, and the test branches on heldPrefix
// alone. A power call case passes through its dialog too, but is named by the call it ends up
// waiting on.
struct AwaitCase {
    const char *name;
    // What the flow waits on: a held portal call (the prefix), or else a dialog (its name).
    const char *heldPrefix;
    const char *dialog;
    std::function<void(class TeardownDashboardTest &)> start;
};

class TeardownDashboardTest : public WithEndings<DashboardTest>, public testing::WithParamInterface<std::tuple<int, Ending>> {
public:
    static const QList<AwaitCase> &cases();

    void SetUp() override
    {
        // A failed ASSERT in the base only returns from the base's SetUp, so the failure has to be
        // looked up before the steps below rely on it.
        WithEndings::SetUp();
        if (HasFatalFailure())
            return;
        durations.folderSizes = std::chrono::hours(1);
        ASSERT_TRUE(startHeldPeer());
        server = showLiveServerOf(peerServer.get());
        card = cards().value(0);
        ASSERT_TRUE(card);
        ASSERT_TRUE(waitUntil([&] { return card->account() != nullptr; }));
        // The requests made by showing the card must be over first: the test takes any exchange
        // under way to the portal as the flow's own.
        ASSERT_TRUE(waitUntil([&] { return httpExchangesInFlight() == 0; }, std::chrono::seconds(10)));
    }

    void TearDown() override
    {
        // Dropped before the base closes the app and waits for retries; otherwise this member
        // would keep the Server alive until the fixture itself is destroyed.
        server.reset();
        WithEndings::TearDown();
    }

    // The fixture's peer, with its answers going through the devstack's faults.
    HomeServer *startHeldPeer()
    {
        HomeServerConfig config;
        config.id = QStringLiteral("peer-1");
        config.hostname = QStringLiteral("varnok-home");
        config.address = QHostAddress::LocalHost;
        // With port 0 the system picks a free port, so portal() has to ask the started server for
        // the real one.
        config.httpPort = 0;
        config.wsPort = 0;
        config.sshEnabled = false;
        config.accounts = {ServerAccount{QStringLiteral("demo"), QStringLiteral("demo-pass"), QStringLiteral("admin"),
                                         FolderShortcuts::userInPath(userId)}};
        config.stateDir = peerDir.path();
        config.rebootDelayMs = 300;
        config.statusIntervalMs = 60'000;
        config.seedDemoContent = false;
        peerServer = std::make_unique<HomeServer>(config);
        Devstack *d = devstack.get();
        // Set before start(), so the faults are in place when the first request comes. The lambda
        // holds a bare pointer, so the devstack must outlive the peer's request handling.
        peerServer->setInstrument([d](MiniHttpServer::Handler handler) { return d->instrument(std::move(handler)); });
        if (!peerServer->start()) {
            // ASSERT macros need a void function, so the failure is recorded here and the null
            // result makes SetUp stop.
            ADD_FAILURE() << peerServer->errorString().toStdString();
            return nullptr;
        }
        return peerServer.get();
    }

    // Only usable once the peer has started. The same text limits a fault to this host and picks
    // out its exchanges in flight, so both uses must agree.
    QString portal() const { return QStringLiteral("127.0.0.1:%1").arg(peerServer->httpPort()); }

    void hold(const QString &prefix)
    {
        Fault fault;
        fault.prefix = prefix;
        fault.host = portal();
        fault.delayMs = holdMs;
        fault.remaining = 3;
        devstack->faults().add(fault);
    }

    // The power call goes out after the confirming click, so its fault must already be in place. A
    // failed ASSERT leaves only this helper; the test checks for it once the flow's start returns.
    void confirmPower(const QString &button, const QString &dialog)
    {
        click(part(card, button));
        ASSERT_NE(waitFor(dialog), nullptr);
        click(find(QStringLiteral("confirmChip")));
    }

    // Must stay well above the 100 ms the test lets pass before it ends the page, or the answer
    // would arrive while the page is still there.
    static constexpr int holdMs = 1500;
    std::shared_ptr<Server> server;
    // Turns null when the card is destroyed, which is how the test sees that the page is gone.
    QPointer<ArmServerBriefCard> card;
};

// Built at the first call, which comes while gtest generates the cases and no fixture exists yet;
// hence each lambda is handed its fixture. The names become part of the test names, so they must
// be unique and hold only letters, digits or underscores.
const QList<AwaitCase> &TeardownDashboardTest::cases()
{
    static const QList<AwaitCase> all{
        {"restartDialog", nullptr, "restartDialog", [](TeardownDashboardTest &t) { t.click(part(t.card, QStringLiteral("restartButton"))); }},
        {"shutdownDialog", nullptr, "shutdownDialog", [](TeardownDashboardTest &t) { t.click(part(t.card, QStringLiteral("shutdownButton"))); }},
        {"restartCall", "/gnome/sys-reboot", nullptr, [](TeardownDashboardTest &t) {
             t.confirmPower(QStringLiteral("restartButton"), QStringLiteral("restartDialog"));
         }},
        {"shutdownCall", "/gnome/sys-shutdown", nullptr, [](TeardownDashboardTest &t) {
             t.confirmPower(QStringLiteral("shutdownButton"), QStringLiteral("shutdownDialog"));
         }},
        {"folderSizes", "/dir/size", nullptr, [](TeardownDashboardTest &t) { eventBus->fire(StartupDoneEvent{{t.server}}); }},
        {"logoutDialog", nullptr, "logoutDialog", [](TeardownDashboardTest &t) { t.click(t.find(QStringLiteral("exitAccountButton"))); }},
        {"exitDialog", nullptr, "exitAppDialog", [](TeardownDashboardTest &t) { t.pressBack(); }},
    };
    return all;
}

TEST_P(TeardownDashboardTest, NothingRunsOnAfterThePageWentAtItsAwait)
{
    const auto [index, ending] = GetParam();
    const AwaitCase &c = cases()[index];
    SCOPED_TRACE(c.name);
    const QString held = c.heldPrefix ? QString::fromLatin1(c.heldPrefix) : QString();
    // The fault goes in before the flow starts, or the call could slip through undelayed.
    if (!held.isEmpty())
        hold(held);
    c.start(*this);
    ASSERT_FALSE(HasFatalFailure());
    if (held.isEmpty())
        ASSERT_NE(waitFor(QString::fromLatin1(c.dialog)), nullptr) << "the dialog is not open";
    else
        ASSERT_TRUE(waitUntil([&] { return httpExchangesInFlight(portal()) > 0; }, std::chrono::seconds(5)))
            << "the flow never asked the portal";
    // Lets the flow settle into its wait, while 100 ms of the 1500 ms delay leaves the held answer
    // still to come.
    spinFor(std::chrono::milliseconds(100));

    // endPage uses only the check that fits the ending: hidden for pageLeft, gone for signedOut,
    // none for windowClosed. A card that was destroyed instead of hidden fails the first, since it
    // must still exist.
    endPage(ending, {.otherTab = 1,
                     .hidden = [&] { return card && !card->isVisible(); },
                     .gone = [&] { return card.isNull(); }});
    ASSERT_FALSE(HasFatalFailure());
    // 1500 * 4 + 5000 gives 11000 ms, enough for three held answers one after another (4500 ms)
    // and some slack.
    expectNothingLeft(std::chrono::milliseconds(holdMs * 4 + 5000));
    // Another tab only hides the page, so an open dialog is not counted as left over in that case.
    if (ending != Ending::pageLeft) {
        EXPECT_EQ(ModalLayer::openCount(), 0);
        // A dialog that went unanswered with its page sends nothing.
        if (held.isEmpty()) {
            EXPECT_EQ(peerRequests(peerServer.get(), QStringLiteral("/gnome/sys-reboot")), 0);
            EXPECT_EQ(peerRequests(peerServer.get(), QStringLiteral("/gnome/sys-shutdown")), 0);
        }
    }
}

// Seven cases with three endings make 21 tests, named like "restartCall_signedOut". Range leaves
// out its end, so the indexes run from 0 to 6 and follow the table as it grows.
INSTANTIATE_TEST_SUITE_P(EveryAwait, TeardownDashboardTest,
                         testing::Combine(testing::Range(0, int(TeardownDashboardTest::cases().size())),
                                          testing::Values(Ending::windowClosed, Ending::pageLeft, Ending::signedOut)),
                         teardownCaseName<TeardownDashboardTest>);

// The home page asks for a newer client once it has started; the window closes
// or the account signs out while the backend holds that answer.
class TeardownVersionCheckTest : public WithEndings<DashboardTest>, public testing::WithParamInterface<Ending> {};

TEST_P(TeardownVersionCheckTest, NothingRunsOnAfterTheHomePageWentDuringTheVersionCheck)
{
    const Ending ending = GetParam();
    setDesktopRows({DesktopRow{QStringLiteral("9.9.9"), QStringLiteral("1")}});
    // The page asks on its own once it opens, so both the delay and the count to compare with must
    // come before openDashboard().
    addDelay(QStringLiteral("/rest/v1/desktop"), 1500, 3);
    const int before = requestCount(QStringLiteral("/rest/v1/desktop"));
    showServers(storeUser({{QStringLiteral("0b6f-0011"), QStringLiteral("varnok-home")}}));
    openDashboard();
    QPointer<Home> home = find<Home>(QStringLiteral("homePage"));
    ASSERT_TRUE(home);
    ASSERT_TRUE(waitUntil([&] { return requestCount(QStringLiteral("/rest/v1/desktop")) > before; }, std::chrono::seconds(8)))
        << "the home page never asked";
    if (ending == Ending::windowClosed) {
        closeApp();
    } else {
        // The frame follows the sign-out to the login page.
        appServices->session().signOut();
        // gone() carries out pending deferred deletes before each check; the waiting loop alone
        // would leave the page alive and the pointer set.
        ASSERT_TRUE(waitUntil([&] { return gone([&] { return home.isNull(); }); }));
    }
    EXPECT_TRUE(waitUntil([&] { return httpExchangesInFlight() == 0; }, std::chrono::seconds(10)))
        << httpExchangesInFlight() << " exchanges still under way";
    // Gives continuations of the last answers time to run, so that an exception from one is in the
    // list before it is read.
    spinFor(std::chrono::milliseconds(200));
    EXPECT_TRUE(uncaught.isEmpty()) << uncaught.join('\n').toStdString();
}

// The parameter is a bare Ending here, not the tuple teardownCaseName takes, so the name comes
// straight from endingName.
INSTANTIATE_TEST_SUITE_P(BothEndings, TeardownVersionCheckTest, testing::Values(Ending::windowClosed, Ending::signedOut),
                         [](const testing::TestParamInfo<Ending> &info) { return std::string(endingName(info.param)); });

} // namespace
