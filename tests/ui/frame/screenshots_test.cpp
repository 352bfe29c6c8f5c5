/*
 * Walks through the signed-out and signed-in pages and saves a picture of each state, once for
 * every pair of language and window size. open() prepares the language and starts the app,
 * settle() brings the page to rest, and shoot() or shootOver() checks location and visible widgets
 * before saving. A test sets up a state, lets the event loop run for a moment, takes the shot and
 * clears away what lies over the page before the next one. Where a session is needed,
 * signInDirectly comes before open().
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
#include "services/boxes/preferences.h"
#include "services/local_db/path_item.h"
#include "widgets/avatar_view.h"
#include "widgets/confirm_dialog.h"
#include "widgets/overlays.h"
#include "widgets/modal_layer.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPushButton>
#include "fixtures/test_namespaces.h"

namespace {

// Every page in both languages at the smallest and a large window size,
// under build/screenshots/ for people to look at.
class ScreenshotsTest : public UiTest, public ::testing::WithParamInterface<std::tuple<QString, QSize>> {
protected:
    // Keeps the files of the four runs apart: "zh" at 900 by 650 gives "_zh_900x650", so the shot
    // "login" is saved as "login_zh_900x650".
    QString suffix() const
    {
        const auto &[lang, size] = GetParam();
        return QStringLiteral("_%1_%2x%3").arg(lang).arg(size.width()).arg(size.height());
    }
    void open(const QString &where)
    {
        const auto &[lang, size] = GetParam();
        // The language is stored first because the Localizations object built below takes its
        // locale from the preferences. The app comes last, so its pages are created with the right
        // texts.
        preferences->setLanguage(lang);
        localizations.resetForTests();
        localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));
        openApp(where, size);
        settle();
    }
    void settle()
    {
        // The transition is ended at once rather than waited for; the 60 ms after it leave time
        // for pending layout and paint events.
        app->router()->finishTransition();
        spinFor(std::chrono::milliseconds(60));
    }
    // A shot names the route it claims and a widget of that page, shown:
    // a broken page cannot pass as a picture.
    void shoot(const QString &name, const QString &route, const QString &widget)
    {
        // EXPECT and not ASSERT: a wrong route fails the test, but the picture is still taken and
        // can show what was there instead.
        EXPECT_EQ(location(), route) << name.toStdString();
        // A page replaced a moment ago may still be there, hidden, under the same name,
        // and its successor may take a moment to show on a busy machine.
        const auto shown = [&] {
            // Without an app the list is empty and any_of gives false, so the check below fails
            // after its five seconds instead of crashing.
            const QList<QWidget *> named = app ? app->findChildren<QWidget *>(widget) : QList<QWidget *>();
            return std::any_of(named.cbegin(), named.cend(), [](QWidget *w) { return w->isVisible(); });
        };
        EXPECT_TRUE(waitUntil(shown, std::chrono::seconds(5))) << name.toStdString() << ": " << widget.toStdString() << " is not shown";
        screenshot(name + suffix());
    }
    // A shot of something over the page (a dialog, a snack bar): that is shown too.
    void shootOver(const QString &name, const QString &route, const QString &page, const QString &over)
    {
        // Looks once and does not wait, so callers must let the event loop run after opening the
        // layer. The page underneath is then checked by shoot().
        QWidget *layer = app ? app->findChild<QWidget *>(over) : nullptr;
        EXPECT_TRUE(layer && layer->isVisible()) << name.toStdString() << ": " << over.toStdString() << " is not shown";
        shoot(name, route, page);
    }
};

TEST_P(ScreenshotsTest, SignedOutPages)
{
    const QString login = QStringLiteral("/login");
    const QString loginPage = QStringLiteral("loginPage");
    open(login);
    shoot(QStringLiteral("login"), login, loginPage);
    // Nothing has been typed yet, so this shows how the form answers empty fields; the location
    // stays at /login.
    click(find<QPushButton>(QStringLiteral("loginButton")));
    shoot(QStringLiteral("login_invalid"), login, loginPage);
    auto *overlay = Overlays::showOverlay(app.get(), localized("login") + QStringLiteral(" ..."));
    spinFor(std::chrono::milliseconds(300));
    shootOver(QStringLiteral("login_progress"), login, loginPage, QStringLiteral("progressOverlay"));
    // Taken away before the snack bar is shown, or both would be in the next picture.
    overlay->dismiss();
    SnackBar *bar = SnackBar::show(app.get(), localized("account-error"));
    spinFor(std::chrono::milliseconds(50));
    shootOver(QStringLiteral("login_account_error"), login, loginPage, QStringLiteral("snackBar"));
    bar->dismiss();

    app->router()->go(QStringLiteral("/login/register"));
    settle();
    shoot(QStringLiteral("register"), QStringLiteral("/login/register"), QStringLiteral("registerPage"));
    app->router()->go(QStringLiteral("/login/reset"));
    settle();
    shoot(QStringLiteral("reset"), QStringLiteral("/login/reset"), QStringLiteral("resetPage"));
}

TEST_P(ScreenshotsTest, SignedInPages)
{
    // The demo data knows a newer client (1.1.0+7): the upgrade button shows.
    signInDirectly(demoEmail, demoPassword);
    open(QStringLiteral("/home"));
    auto *avatar = find<AvatarView>(QStringLiteral("homeAvatar"));
    // Avatar and upgrade button arrive after the page itself. The result is not checked: if the
    // wait runs out, the shots are taken all the same.
    waitUntil([&] { return avatar->hasImage() && find(QStringLiteral("appUpgradeButton"))->isVisible(); });
    const QString home = QStringLiteral("/home");
    // Row i belongs to tab index i, so the rows must stay in tab order, and the loop bound of 4
    // must follow the number of rows.
    const struct {
        const char *name;
        const char *page;
    } tabs[] = {{"home_overview", "deviceListView"}, {"home_downloader", "downloaderPage"}, {"home_terminal", "termPage"},
                {"home_profile", "profilePage"}};
    for (int i = 0; i < 4; ++i) {
        // Tabs are switched through the shared index and not through the router, so the location
        // remains /home for the four shots.
        tabIndexOnHomePage->setValue(i);
        spinFor(std::chrono::milliseconds(20));
        shoot(QString::fromLatin1(tabs[i].name), home, QString::fromLatin1(tabs[i].page));
    }
    // Back to the first tab, so that both dialogs are pictured over the same page.
    tabIndexOnHomePage->setValue(0);
    click(find(QStringLiteral("exitAccountButton")));
    spinFor(std::chrono::milliseconds(20));
    shootOver(QStringLiteral("home_logout_dialog"), home, QStringLiteral("homePage"), QStringLiteral("logoutDialog"));
    // Closed before the next dialog opens, because topmost() is also how that one is found and
    // dismissed.
    ModalLayer::topmost()->dismiss();
    ConfirmDialog::show(app.get(), localized("confirm-to-restart"));
    spinFor(std::chrono::milliseconds(20));
    shootOver(QStringLiteral("confirm_dialog"), home, QStringLiteral("homePage"), QStringLiteral("confirmDialogLayer"));
    ModalLayer::topmost()->dismiss();

    app->router()->go(QStringLiteral("/home/cardReader"));
    settle();
    shoot(QStringLiteral("card_reader"), QStringLiteral("/home/cardReader"), QStringLiteral("cardReaderPage"));
    app->router()->go(QStringLiteral("/home/nowhere"));
    settle();
    shoot(QStringLiteral("error_page"), QStringLiteral("/home/nowhere"), QStringLiteral("errorPage"));
    app->router()->go(QStringLiteral("/home/downloader"));
    settle();
    // The second tab above uses the same widget name; here the location tells that the page was
    // reached by its own route.
    shoot(QStringLiteral("downloader_route"), QStringLiteral("/home/downloader"), QStringLiteral("downloaderPage"));
    app->router()->go(QStringLiteral("/home/file_sys"), QStringLiteral("/home/public"));
    settle();
    shoot(QStringLiteral("file_sys"), QStringLiteral("/home/file_sys"), QStringLiteral("fileSysPage"));
    const QString imageUrl = QStringLiteral("http://127.0.0.1:8000/dir/file?p=%2Fhome%2Fpublic%2FIMG.jpg");
    const QString videoUrl = QStringLiteral("http://127.0.0.1:8000/dir/stream?p=%2Fhome%2Fpublic%2Fholiday.mp4");
    auto item = std::make_shared<PathItem>();
    item->name = QStringLiteral("IMG_2024_0612.jpg");
    // Returns to /home first, so the viewer is pushed over the home page and the pop further down
    // uncovers it again.
    app->router()->go(QStringLiteral("/home"));
    app->router()->pushNamed(QStringLiteral("image"),
                             {{QStringLiteral("url"), imageUrl}},
                             QVariant::fromValue(item));
    settle();
    // The expected route is built by hand: the whole address is percent-encoded into one segment,
    // so its own slashes do not split the path.
    shoot(QStringLiteral("image_viewer"), QStringLiteral("/image/") + QString::fromLatin1(QUrl::toPercentEncoding(imageUrl)), QStringLiteral("imageViewer"));
    app->router()->pop();
    // Both viewers are given the same shared item. It is renamed only after the image viewer has
    // been popped, so that page was pictured with its own name.
    item->name = QStringLiteral("holiday.mp4");
    app->router()->pushNamed(QStringLiteral("video"),
                             {{QStringLiteral("url"), videoUrl}},
                             QVariant::fromValue(item));
    settle();
    shoot(QStringLiteral("video_player"), QStringLiteral("/video/") + QString::fromLatin1(QUrl::toPercentEncoding(videoUrl)), QStringLiteral("videoPlayerPage"));
}

// Two languages times two sizes make four runs of each test.
INSTANTIATE_TEST_SUITE_P(AllPages, ScreenshotsTest,
                         ::testing::Combine(::testing::Values(QStringLiteral("zh"), QStringLiteral("en")),
                                            ::testing::Values(QSize(900, 650), QSize(1600, 1000))),
                         [](const auto &info) {
                             // Builds names such as "zh_900x650". GoogleTest wants them unique and
                             // made of letters, digits and underscores, hence the "x" and "_" as
                             // separators.
                             return (std::get<0>(info.param) + QStringLiteral("_%1x%2")
                                                                   .arg(std::get<1>(info.param).width())
                                                                   .arg(std::get<1>(info.param).height()))
                                 .toStdString();
                         });

} // namespace
