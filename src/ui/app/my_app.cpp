/*
 * Builds the root widget: the route table, the router that shows the pages, and the wiring of
 * sign-out and back actions to navigation. The constructor's order matters: theme and texts come
 * first, then the router with its redirect and error page, then the connections, and the first
 * go() last, when all it may need is in place. After that, control arrives through three
 * callbacks: a sign-out, an unanswered back action, and a location change awaited by
 * openAfterSignIn().
 */
#include "app/my_app.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/route_values.h"
#include "app/router.h"

#include <QTimer>
#include "app/ui_globals.h"
#include "app_services.h"
#include "globals.h"
#include "models/credentials.h"
#include "models/remote_files.h"
#include "services/transfer_service.h"
#include "session_lifecycle.h"
#include "pages/card_reader_page.h"
#include "pages/downloader_page.h"
#include "pages/error_page.h"
#include "pages/file_sys_page.h"
#include "pages/home_page.h"
#include "pages/image_viewer.h"
#include "pages/login_page.h"
#include "pages/password_reset_page.h"
#include "pages/register_page.h"
#include "pages/video_player.h"
#include "platform/platform.h"
#include "services/backend/supabase_client.h"
#include "services/events.h"
#include "services/local_db/path_item.h"
#include "services/media/media_entry.h"
#include "utilities/errors.h"
#include "utilities/logger.h"

#include <QApplication>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

// The picture and video routes carry the entry, with the server its address
// belongs to (a MediaEntry), or the entry alone.
MediaEntry requireMediaEntry(const RouteState &state)
{
    // An extra of another type converts to a default entry, whose empty item leads to the second
    // attempt below. In that case the entry carries no server from the caller.
    MediaEntry entry = state.extra.value<MediaEntry>();
    if (!entry.item)
        entry.item = state.extra.value<std::shared_ptr<PathItem>>();
    // Thrown inside the page builder, before any page is constructed, so the pages never get an
    // empty item from here.
    if (!entry.item)
        throw ArgumentError(QStringLiteral("%1 needs a PathItem as its extra value").arg(state.location));
    return entry;
}

// The only redirect: a kept backend session skips the login page.
std::optional<QString> redirectKeptSession(const RouteState &matched)
{
    // The location is tested first, so the session is asked to restore itself only on the way to
    // "/login" and not on each navigation.
    if (matched.location != QLatin1String("/login") || !appServices.exists())
        return std::nullopt;
    if (!appServices->session().restoreKeptSession())
        return std::nullopt;
    return QStringLiteral("/home");
}

} // namespace

// The builders run when a page is wanted, not when this list is made. They dereference appServices
// and platform at that moment, so both must be set before a route that uses them is opened.
QList<RouteDef> MyApp::routes()
{
    RouteDef login{QStringLiteral("/login"), {}, [](const RouteState &) { return new LoginPage(*appServices); },
                   PageTransition::none, {}};
    login.children = {
        RouteDef{QStringLiteral("register"), {}, [](const RouteState &) { return new RegisterPage(appServices->credentials(), appServices->session()); },
                 PageTransition::scaleFromBottomRight, {}},
        RouteDef{QStringLiteral("reset"), {}, [](const RouteState &) { return new ResetPage(appServices->credentials(), appServices->session()); },
                 PageTransition::scaleFromBottomLeft, {}},
    };
    RouteDef home{QStringLiteral("/home"), {}, [](const RouteState &) { return new Home(*appServices, *platform); },
                  PageTransition::none, {}};
    home.children = {
        RouteDef{QStringLiteral("downloader"), {}, [](const RouteState &) { return new DownloaderPage(appServices->servers(), true); },
                 PageTransition::none, {}},
        RouteDef{QStringLiteral("file_sys"), {},
                 [](const RouteState &s) {
                     return new FileSysPage(s.extraText(), appServices->remoteFiles(), appServices->transfers());
                 },
                 PageTransition::none, {}},
        RouteDef{QStringLiteral("cardReader"), {},
                 [](const RouteState &) { return new CardReaderPage(appServices->servers(), appServices->store()); },
                 PageTransition::none, {}},
    };
    RouteDef video{QStringLiteral("/video/:url"), QStringLiteral("video"),
                   [](const RouteState &s) {
                       // The address comes from the path and the item from the extra value, so a
                       // bare "/video/..." location without an extra ends in the ArgumentError.
                       const MediaEntry entry = requireMediaEntry(s);
                       return new VedioPlayerPage(appServices->media(), platform->keepAwake(), s.pathParameters.value(QStringLiteral("url")),
                                                  entry.item, entry.server);
                   },
                   PageTransition::none, {}};
    RouteDef image{QStringLiteral("/image/:url"), QStringLiteral("image"),
                   [](const RouteState &s) {
                       const MediaEntry entry = requireMediaEntry(s);
                       return new ImageViewer(appServices->media(), entry.item, s.pathParameters.value(QStringLiteral("url")), entry.server);
                   },
                   PageTransition::none, {}};
    return {login, home, video, image};
}

MyApp::MyApp(const QString &initialLocation, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("myApp"));
    setWindowTitle(QStringLiteral("Varnok"));
    // Without a QApplication the cast gives null and the theme is left out.
    if (auto *app = qobject_cast<QApplication *>(QCoreApplication::instance()))
        AsTheme::light().apply(*app);
    // A loader that is already set is kept. It has to exist before the first page is built, since
    // localized() returns bare keys without it.
    if (!localizations.isSet())
        localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_router = new Router(routes());
    m_router->setRedirect(redirectKeptSession);
    m_router->setErrorBuilder([](const RouteState &s) { return new ErrorPage(s.error); });
    layout->addWidget(m_router);
    globalNavigatorKey = m_router;

    // The one place a sign-out leads back to the login page, from the home page or the tray.
    if (appServices.exists())
        connect(&appServices->session(), &SessionLifecycle::signedOut, this, &MyApp::onSignedOut);

    // Set before input is watched, so the first back action already finds its default.
    backActions->setDefaultAction([this] { onDefaultBackAction(); });
    backActions->watchInput();
    // "/" stands for the login page, which redirectKeptSession() may in turn replace with "/home".
    m_router->go(initialLocation == QLatin1String("/") ? QStringLiteral("/login") : initialLocation);
}

MyApp::~MyApp()
{
    // The action captures this object, while the chain can outlive it; run() checks for an empty
    // action before calling it.
    backActions->setDefaultAction({});
    // The pages go while the window is still whole: one may still ask it for
    // something as it goes (the video page leaves full screen).
    delete m_router;
    m_router = nullptr;
}

// Opens a location once the router stands on "/home". Started on "/login", it waits through
// changes such as "/login/register" and keeps its connection; the first "/home" disconnects it and
// queues the go(). An empty location asks for nothing.
void MyApp::openAfterSignIn(const QString &location, const QString &extra)
{
    if (location.isEmpty())
        return;
    // The lambda has to disconnect a connection that exists only after connect() returns, so both
    // sides share this holder, which is filled afterwards.
    auto once = std::make_shared<QMetaObject::Connection>();
    const auto open = [this, location, extra, once](const QString &now) {
        if (now != QLatin1String("/home"))
            return;
        QObject::disconnect(*once);
        // Waits for the event loop, so the navigation that is just announcing "/home" can finish
        // before the next one starts. With the router as context, the call is dropped if the
        // router is destroyed first.
        QTimer::singleShot(0, m_router, [router = m_router, location, extra] {
            router->go(location, extra.isEmpty() ? QVariant() : QVariant(extra));
        });
    };
    *once = connect(m_router, &Router::locationChanged, this, open);
    // Already at home, so there may be no further change to wait for. The holder is filled by now,
    // and open() can disconnect as usual.
    if (m_router->location() == QLatin1String("/home"))
        open(m_router->location());
}

void MyApp::onSignedOut()
{
    // Reset before navigating, so the old tab index is gone by the time the login page opens.
    tabIndexOnHomePage->setValue(0);
    m_router->go(QStringLiteral("/login"));
}

void MyApp::onDefaultBackAction()
{
    // Pop a page when there is one below; on the home page (its exit dialog
    // was answered yes) end the application; a lone other page goes home.
    if (m_router->pop())
        return;
    // Reached only when nothing could be popped. A video opened on its own goes to "/home", and
    // the next unanswered back action closes the window; on "/login" nothing happens.
    const QString location = m_router->location();
    if (location == QLatin1String("/home"))
        window()->close();
    else if (location != QLatin1String("/login"))
        m_router->go(QStringLiteral("/home"));
}

} // namespace varnok::ui
