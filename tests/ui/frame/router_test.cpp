/*
 * Checks how the router turns locations into pages: the redirect to login, error pages, pages kept
 * in the stack, transitions and the language switch. Each test opens the app through the UiTest
 * fixture, moves with go, push, pop or pushNamed, by clicks or by an event, and then compares the
 * location with the widgets found by object name. Tests that need a session call signInDirectly
 * before openApp, because the session has to exist when the app picks its first page. RouterTest
 * is just another name for UiTest, so shared state such as app comes from there.
 */
#include "ui_test.h"

#include "app/assets.h"
#include "app/localizations.h"
#include "app/my_app.h"
#include "app/route_values.h"
#include "app/router.h"
#include "app/ui_durations.h"
#include "app/ui_globals.h"
#include "globals.h"
#include "pages/file_sys_page.h"
#include "pages/image_viewer.h"
#include "pages/video_player.h"
#include "services/boxes/preferences.h"
#include "services/events.h"
#include "services/local_db/path_item.h"
#include "widgets/text_field.h"

#include <QLabel>
#include <QPushButton>
#include "fixtures/test_namespaces.h"

namespace {

using RouterTest = UiTest;

TEST_F(RouterTest, StartsOnTheLoginPageWithoutSession)
{
    // Nobody is signed in here, so the root location has to end up at /login.
    openApp(QStringLiteral("/"));
    EXPECT_EQ(location(), QStringLiteral("/login"));
    EXPECT_NE(find(QStringLiteral("loginPage")), nullptr);
}

TEST_F(RouterTest, KeptSessionSkipsTheLoginPageAndAnnouncesTheUser)
{
    signInDirectly(demoEmail, demoPassword);
    QList<AuthUser> recovered;
    // The handler is registered before openApp, so an announcement made while the app is still
    // opening is not missed.
    eventBus->on<AuthRecoveredEvent>([&](const AuthRecoveredEvent &e) { recovered << e.user; });
    openApp();
    EXPECT_EQ(location(), QStringLiteral("/home"));
    EXPECT_NE(find(QStringLiteral("homePage")), nullptr);
    EXPECT_EQ(find(QStringLiteral("loginPage")), nullptr);
    // The announcement may come after the first page shows, hence the wait. ASSERT guards the call
    // to first() below, which must not run on an empty list.
    ASSERT_TRUE(waitUntil([&] { return recovered.size() == 1; }));
    EXPECT_EQ(recovered.first().id, demoUserId);
    EXPECT_TRUE(globals->waitForLogLine(QStringLiteral("login succeeded with persistence sesion on ") + demoUserId));
    // Children of the login page are not redirected.
    app->router()->go(QStringLiteral("/login/register"));
    EXPECT_EQ(location(), QStringLiteral("/login/register"));
}

TEST_F(RouterTest, UnknownLocationShowsTheErrorPageWhoseButtonGoesHome)
{
    signInDirectly(demoEmail, demoPassword);
    openApp(QStringLiteral("/home"));
    app->router()->go(QStringLiteral("/home/nowhere"));
    // An unknown location is kept as it was given; the error page is shown at that address instead
    // of redirecting.
    EXPECT_EQ(location(), QStringLiteral("/home/nowhere"));
    auto *text = find<QLabel>(QStringLiteral("errorText"));
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->text().contains(QStringLiteral("/home/nowhere")));
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    click(find<QPushButton>(QStringLiteral("errorHomeButton")));
    EXPECT_EQ(location(), QStringLiteral("/home"));
    EXPECT_NE(find(QStringLiteral("homePage")), nullptr);
}

TEST_F(RouterTest, NavigationEventFromTheServersShowsTheErrorPage)
{
    signInDirectly(demoEmail, demoPassword);
    openApp(QStringLiteral("/home"));
    // Lets the event loop work off what opening the app has queued before the event is fired.
    spinFor(std::chrono::milliseconds(50));
    eventBus->fire(PageNavigationEvent{QStringLiteral("/home/nowhere")});
    // The move is caused by an event, so the test waits for the location instead of reading it at
    // once.
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home/nowhere")));
    EXPECT_NE(find(QStringLiteral("errorPage")), nullptr);
    // Back from there returns home.
    pressBack();
    EXPECT_TRUE(waitForLocation(QStringLiteral("/home")));
}

TEST_F(RouterTest, FileSystemRouteGetsItsExtraAsText)
{
    signInDirectly(demoEmail, demoPassword);
    openApp(QStringLiteral("/home"));
    struct Case {
        QVariant extra;
        QString expected;
    } cases[] = {{QVariant(), QStringLiteral("null")}, {QStringLiteral("/home/public/movies"), QStringLiteral("/home/public/movies")}};
    // A missing extra reaches the page as the text "null". The second round goes to the location
    // that is already open, so the changed extra alone has to reach the page; the page is looked
    // up again because it may be another object by then.
    for (const Case &c : cases) {
        app->router()->go(QStringLiteral("/home/file_sys"), c.extra);
        auto *page = find<FileSysPage>(QStringLiteral("fileSysPage"));
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->startPath(), c.expected);
        // The home page stays below it.
        EXPECT_EQ(app->router()->pages().size(), 2);
    }
    click(find(QStringLiteral("fileSysBack")));
    EXPECT_EQ(location(), QStringLiteral("/home"));
}

TEST_F(RouterTest, ViewersNeedTheirPathItem)
{
    signInDirectly(demoEmail, demoPassword);
    openApp(QStringLiteral("/home"));
    auto item = std::make_shared<PathItem>();
    item->name = QStringLiteral("holiday.mp4");
    item->path = QStringLiteral("/home/public/holiday.mp4");
    // The address has four slashes of its own, and %2F sequences in its query. Encoded as one
    // segment, its slashes become %2F and its percent signs %25, so the location keeps just the
    // two slashes of "/video/".
    const QString url = QStringLiteral("http://127.0.0.1:8000/dir/stream?p=%2Fhome%2Fpublic%2Fholiday.mp4");
    app->router()->pushNamed(QStringLiteral("video"), {{QStringLiteral("url"), url}}, QVariant::fromValue(item));
    auto *player = find<VedioPlayerPage>(QStringLiteral("videoPlayerPage"));
    ASSERT_NE(player, nullptr);
    // The variant carries the shared pointer, so the page must hold this very item and not an
    // equal copy.
    EXPECT_EQ(player->item(), item);
    EXPECT_TRUE(location().startsWith(QStringLiteral("/video/")));
    // The whole address travels as one encoded segment and comes back whole.
    EXPECT_EQ(app->router()->namedLocation(QStringLiteral("video"), {{QStringLiteral("url"), url}}).count(QLatin1Char('/')), 2);
    EXPECT_TRUE(app->router()->pop());
    EXPECT_EQ(location(), QStringLiteral("/home"));

    // The same kind of push without an extra: the viewer cannot open, and the error text names the
    // type that was needed.
    app->router()->pushNamed(QStringLiteral("image"), {{QStringLiteral("url"), url}});
    EXPECT_NE(find(QStringLiteral("errorPage")), nullptr);
    EXPECT_TRUE(find<QLabel>(QStringLiteral("errorText"))->text().contains(QStringLiteral("PathItem")));
}

TEST_F(RouterTest, RegisterGrowsFromTheBottomRightAndShrinksBackFaster)
{
    openApp();
    app->router()->push(QStringLiteral("/login/register"));
    // Checked straight after the push, while the 400 ms animation is still running.
    EXPECT_TRUE(app->router()->isAnimating());
    Router::TransitionInfo in = app->router()->lastTransition();
    EXPECT_EQ(in.kind, PageTransition::scaleFromBottomRight);
    EXPECT_TRUE(in.forward);
    EXPECT_EQ(in.durationMs, 400);
    ASSERT_TRUE(waitUntil([&] { return !app->router()->isAnimating(); }));
    EXPECT_TRUE(find(QStringLiteral("registerPage"))->isVisible());
    // The covered page is hidden only after the animation; it stays in the stack for the pop
    // below.
    EXPECT_FALSE(find(QStringLiteral("loginPage"))->isVisible());
    screenshot(QStringLiteral("transition_register_done"));

    EXPECT_TRUE(app->router()->pop());
    Router::TransitionInfo back = app->router()->lastTransition();
    EXPECT_FALSE(back.forward);
    EXPECT_EQ(back.durationMs, 300);
    // The page underneath must be visible as soon as the way back starts, since the shrinking page
    // uncovers it during the 300 ms.
    EXPECT_TRUE(find(QStringLiteral("loginPage"))->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !app->router()->isAnimating(); }));

    app->router()->push(QStringLiteral("/login/reset"));
    EXPECT_EQ(app->router()->lastTransition().kind, PageTransition::scaleFromBottomLeft);
}

TEST_F(RouterTest, SwitchingTheLanguageKeepsTheLocationAndThePages)
{
    openApp();
    click(find<QPushButton>(QStringLiteral("registerLink")));
    // Jumps to the end of the transition, so that typing meets a page at rest.
    app->router()->finishTransition();
    auto *field = find<TextField>(QStringLiteral("registerEmail"));
    type(field, QStringLiteral("kept@varnok.test"));
    auto *button = find<QPushButton>(QStringLiteral("registerButton"));
    // The app starts in Chinese here; the English text further down proves the switch.
    EXPECT_EQ(button->text(), QStringLiteral("注册"));
    // The toolkit's own texts follow (the line edit's context menu).
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copy"));
    localizations->setLocale(QStringLiteral("en"));
    // Without a matching translation Qt returns the source text, so getting "&Copy" back means the
    // Chinese one is no longer in use.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Copy"), QStringLiteral("&Copy"));
    EXPECT_EQ(button->text(), QStringLiteral("Sign up"));
    EXPECT_EQ(location(), QStringLiteral("/login/register"));
    // The same pointer as before: the page is given new texts in place and not rebuilt, which is
    // why the typed address survives.
    EXPECT_EQ(find<TextField>(QStringLiteral("registerEmail")), field);
    EXPECT_EQ(field->text(), QStringLiteral("kept@varnok.test"));
    EXPECT_EQ(preferences->language(), QStringLiteral("en"));

    // The choice is kept for the next start.
    closeApp();
    // Dropping the object and building a new one stands for a restart. The language can then only
    // come from what was stored, not from the old object's memory.
    localizations.resetForTests();
    localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));
    EXPECT_EQ(localizations->locale(), QStringLiteral("en"));
}

TEST_F(RouterTest, GoKeepsPagesThatStayInTheStack)
{
    openApp();
    QWidget *login = find(QStringLiteral("loginPage"));
    app->router()->go(QStringLiteral("/login/reset"));
    EXPECT_EQ(app->router()->pages().size(), 2);
    // Going to a child location puts the new page on top of the existing login widget, giving a
    // stack of two.
    EXPECT_EQ(app->router()->pages().first(), login);
    app->router()->go(QStringLiteral("/login"));
    // Going back to the parent drops the upper page and keeps the same login widget, not a fresh
    // one.
    EXPECT_EQ(app->router()->pages(), QList<QWidget *>{login});
}

} // namespace
