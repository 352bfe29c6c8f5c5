/*
 * Builds the main page around a navigation rail and a stack of four tabs, and ties both to one
 * shared tab index. A click on the rail or a back action only writes that index; its change signal
 * then moves the stack and the rail together. Changes of the user refresh the avatar, while
 * changes of the selected server rebuild the downloader or terminal tab when the value it depends
 * on differs. Start-up work is put off to later turns of the event loop: the sign-in is announced,
 * then the SSHFS prompt runs, then the version check. The coroutines hold a QPointer to the page,
 * since it may be destroyed while they wait.
 */
#include "pages/home_page.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "app/router.h"
#include "app/ui_durations.h"
#include "app/ui_globals.h"
#include "components/overview.h"
#include "components/sshfs_install_dialog.h"
#include "app_services.h"
#include "models/db_server_manager.h"
#include "models/db_user_manager.h"
#include "pages/downloader_page.h"
#include "pages/profile_page.h"
#include "pages/term_page.h"
#include "services/ssh/ssh_shell.h"
#include "platform/platform.h"
#include "services/events.h"
#include "services/version_check.h"
#include "session_lifecycle.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "utilities/async.h"
#include "utilities/logger.h"
#include "utilities/settings.h"
#include "widgets/alert_dialog.h"
#include "widgets/avatar_view.h"
#include "widgets/image_background.h"
#include "widgets/modal_layer.h"
#include "widgets/nav_rail.h"
#include "widgets/snack_bar.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

struct TabEntry {
    QString labelKey;
    QString icon;
    QString objectName;
};

// The order here is the tab index used throughout: buildTabs must add its pages in the same order,
// and refreshServerTabs replaces the pages at 1 and 2 by number.
const TabEntry kTabs[] = {
    {LOCALE_KEY("home"), QStringLiteral("home"), QStringLiteral("tabHome")},
    {LOCALE_KEY("downloader"), QStringLiteral("downloading"), QStringLiteral("tabDownloader")},
    {LOCALE_KEY("terminal"), QStringLiteral("terminal"), QStringLiteral("tabTerminal")},
    {LOCALE_KEY("my"), QStringLiteral("person"), QStringLiteral("tabMy")},
};

QString defaultAvatarUrl(const Settings &settings)
{
    QString base = settings.backendBaseUrl.toString();
    // Drops all trailing slashes, so that the path appended below, which begins with one, does not
    // produce a double slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/storage/v1/object/public/avatars/avatar_default.png");
}

} // namespace

// The services and the platform are kept as references and must outlive the page. The rail, its
// buttons and the tabs are created before the handlers that use them are connected.
Home::Home(AppServices &services, Platform &platform, QWidget *parent)
    : QWidget(parent), m_services(services), m_platform(platform)
{
    setObjectName(QStringLiteral("homePage"));
    auto *background = ImageBackground::fill(this, QStringLiteral("assets/images/bg_desk.png"));
    auto *row = new QHBoxLayout(background);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    m_rail = new NavRail;
    m_avatar = new AvatarView(104, m_services.imageCache());
    m_avatar->setObjectName(QStringLiteral("homeAvatar"));
    m_rail->header()->addWidget(m_avatar, 0, Qt::AlignHCenter);
    for (const TabEntry &tab : kTabs)
        m_rail->addDestination(tab.icon, tab.objectName);
    m_upgrade = m_rail->addFooterAction(QStringLiteral("refresh"), QStringLiteral("appUpgradeButton"));
    m_upgrade->hide();
    m_exit = m_rail->addFooterAction(QStringLiteral("logout"), QStringLiteral("exitAccountButton"), true);
    row->addWidget(m_rail);

    auto *divider = new QWidget;
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Qt::white);
    divider->setPalette(dividerPalette);
    row->addWidget(divider);

    auto *area = new ImageBackground(QStringLiteral("assets/images/bg.png"));
    area->setObjectName(QStringLiteral("homePageArea"));
    auto *areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    m_pages = new QStackedWidget;
    m_pages->setObjectName(QStringLiteral("homeTabs"));
    areaLayout->addWidget(m_pages);
    row->addWidget(area, 1);
    background->setCoveredBy(area);
    // The tabs must exist before selectTab runs below, because it clamps the index to the page
    // count and an empty stack would give an upper bound of -1.
    buildTabs();

    // The rail entries and footer buttons were added with only an icon and an object name; their
    // texts are set here, by position in kTabs.
    onLocaleChange(this, [this] {
        for (int i = 0; i < int(std::size(kTabs)); ++i)
            m_rail->setLabel(i, localized(kTabs[i].labelKey));
        m_upgrade->setText(localized("app-upgrade"));
        m_upgrade->setToolTip(localized("app-upgrade"));
        m_exit->setText(localized("exit-account"));
        m_exit->setToolTip(localized("exit-account"));
    });

    // The click does not switch the page itself. It sets the shared index, and the changed signal
    // calls selectTab, so code that sets the index elsewhere takes the same path.
    connect(m_rail, &NavRail::destinationSelected, this, [](int index) { tabIndexOnHomePage->setValue(index); });
    connect(&*tabIndexOnHomePage, &ObservableInt::changed, this, &Home::selectTab);
    // The index may already hold a value from before this page existed, and the signal reports
    // only later changes, so the current value is applied once by hand.
    selectTab(tabIndexOnHomePage->value());
    connect(&m_services.users(), &DbUserManager::stateChanged, this, &Home::refreshUser);
    connect(&m_services.servers(), &DbServerManager::stateChanged, this, &Home::refreshServerTabs);
    // The first fill of the avatar; the connection above covers later changes.
    refreshUser();
    connect(m_exit, &QAbstractButton::clicked, this, [this] { startDetached(logout()); });
    connect(m_upgrade, &QAbstractButton::clicked, this, &Home::openUpgrade);

    // 1. the back action
    backActions->add(this, [this](bool alreadyTaken) { return backBtnInterceptor(alreadyTaken); });
    // 2. the backend's auth-state changes, logged
    m_authSubscription = connect(&m_services.session(), &SessionLifecycle::authStateChanged, this,
                                 [](AuthChangeEvent event, const std::optional<AuthSession> &session) {
                                     // The session can be absent, in which case the user id is
                                     // logged as empty text.
                                     logger->t(authChangeEventName(event) + QLatin1Char(' ')
                                               + (session ? session->user.id : QString()));
                                 });
    // 3., 4. after a zero delay
    QTimer::singleShot(0, this, &Home::startLater);
    // 5. the overlay network is being started
    m_services.bus().on<TsnetStartEvent>(this, [this](const TsnetStartEvent &) { showAdminNotice(); });
    // 6. the window's close button
    connect(&*windowEvents, &WindowEvents::closing, this, &Home::onWindowClose);
}

Home::~Home()
{
    // The connection may already have been cut by onWindowClose; disconnecting it again does
    // nothing.
    disconnect(m_authSubscription);
}

void Home::buildTabs()
{
    m_pages->addWidget(new Overview);
    m_pages->addWidget(new DownloaderPage(m_services.servers()));
    m_pages->addWidget(new TermPage(m_services, std::make_unique<SshShell>()));
    m_pages->addWidget(new ProfilePage(m_services));
    // Remembers what the two server-bound tabs were built for, so that refreshServerTabs can tell
    // a real change from a state signal that leaves these values alone.
    const auto selected = m_services.servers().selectedServer();
    m_downloaderKey = selected ? selected->supabaseId.value_or(QString()) : QString();
    m_terminalKey = selected ? selected->portalSsh.value_or(QString()) : QString();
}

QWidget *Home::tabPage(int index) const
{
    // QStackedWidget answers null for an index out of range.
    return m_pages->widget(index);
}

// Puts a new page in the place of an old one without moving the other tabs. Replacing tab 1 of
// four makes five pages for a moment, with the old one pushed to 2; removing it brings the rest
// back to their indexes.
void Home::replaceTab(int index, QWidget *page)
{
    QWidget *old = m_pages->widget(index);
    m_pages->insertWidget(index, page);
    if (old) {
        m_pages->removeWidget(old);
        // removeWidget only takes the page out of the stack and does not delete it. Deletion waits
        // for the event loop, so a page whose own code led here is not destroyed while still
        // running.
        old->deleteLater();
    }
    // Inserting and removing can shift the stack's current page, so the selected tab is set again.
    // If the replaced tab was the selected one, the new page shows.
    m_pages->setCurrentIndex(m_tabIndex);
}

void Home::refreshServerTabs()
{
    // The downloader starts afresh for another server, the terminal for another SSH address.
    const auto selected = m_services.servers().selectedServer();
    // No selected server and a server without this value both give an empty key, so going from one
    // to the other rebuilds nothing.
    const QString downloaderKey = selected ? selected->supabaseId.value_or(QString()) : QString();
    const QString terminalKey = selected ? selected->portalSsh.value_or(QString()) : QString();
    // The two keys are compared separately: a change of the SSH address alone replaces the
    // terminal and leaves the downloader with its state.
    if (downloaderKey != m_downloaderKey) {
        m_downloaderKey = downloaderKey;
        replaceTab(1, new DownloaderPage(m_services.servers()));
    }
    if (terminalKey != m_terminalKey) {
        m_terminalKey = terminalKey;
        replaceTab(2, new TermPage(m_services, std::make_unique<SshShell>()));
    }
}

void Home::selectTab(int index)
{
    // An index out of range is brought to the nearest tab, for example 7 becomes 3 with four
    // pages. The shared index itself is not corrected.
    m_tabIndex = std::clamp(index, 0, m_pages->count() - 1);
    m_pages->setCurrentIndex(m_tabIndex);
    m_rail->setSelectedIndex(m_tabIndex);
}

void Home::refreshUser()
{
    const std::shared_ptr<User> user = m_services.users().state();
    QString name = user ? user->displayName.value_or(QString()) : QString();
    const std::optional<AuthUser> signedIn = m_services.session().currentUser();
    // Without a display name the placeholder is the part of the e-mail address before the "@".
    // With no signed-in user either, it stays empty.
    if (name.isEmpty() && signedIn)
        name = signedIn->email.section(QLatin1Char('@'), 0, 0);
    m_avatar->setPlaceholder(name);
    // An empty image address counts as none and leads to the default avatar.
    const QString url = user && user->profileImageUrl && !user->profileImageUrl->isEmpty() ? *user->profileImageUrl
                                                                                          : defaultAvatarUrl(m_services.settings());
    m_avatar->setImageUrl(QUrl(url));
}

void Home::startLater()
{
    // Announced once per sign-in: the login page or the kept session may have done it.
    m_services.session().announceSignedIn();
    // Gives the announcement a turn of the event loop of its own before the prompt and the version
    // check. With the page as context, the call is dropped if the page is destroyed first.
    QTimer::singleShot(0, this, [this] { startDetached(afterStart()); });
}

QCoro::Task<> Home::afterStart()
{
    // Subscribed before the first co_await, so navigation events are already handled while the
    // install prompt is open.
    m_services.bus().on<PageNavigationEvent>(this, [this](const PageNavigationEvent &event) {
        logger->d(QStringLiteral("page navigation event ") + event.toString());
        // Only while the home page is the page shown; the page goes on top of it, which keeps its state.
        if (Router *router = Router::of(this); router && router->location() == QLatin1String("/home"))
            router->go(event.route);
    });
    QPointer<Home> self(this);
    // The version check comes once the prompt has closed.
    QCoro::Task<> prompted = SshfsInstallDialog::promptInstallSSHFSAndWait(this);
    co_await std::move(prompted);
    // The page may have been destroyed while the prompt was open. The coroutine can outlive it, so
    // no member may be used before this check.
    if (!self)
        co_return;
    QCoro::Task<> version = self->checkLatestVersion();
    co_await std::move(version);
}

QCoro::Task<> Home::checkLatestVersion()
{
    QPointer<Home> self(this);
    try {
        QCoro::Task<std::optional<VersionCheck::Latest>> asked = m_services.versionCheck().newerVersion();
        const std::optional<VersionCheck::Latest> latest = co_await std::move(asked);
        // An empty result means there is no newer version to offer, and the button stays hidden.
        if (!latest || !self)
            co_return;
        logger->d(QStringLiteral("new version: ") + latest->version + QStringLiteral(" found"));
        self->m_upToDate = false;
        self->m_downloadUrl = latest->downloadUrl;
        self->m_upgrade->show();
    } catch (const std::exception &e) {
        // A failed check is only logged and the button stays as it was. No member is touched here,
        // because the page may be gone when the exception arrives.
        logger->e(QStringLiteral("err on checkLatestVersion"), e);
    }
}

void Home::openUpgrade()
{
    const QUrl url(m_downloadUrl);
    // Only web addresses: the address comes from the backend and must not start a local program.
    const QString scheme = url.scheme().toLower();
    // The address is still empty until a newer version has been found; an empty QUrl is not valid,
    // so that case ends here too.
    if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        logger->w(QStringLiteral("upgrade address not opened: ") + m_downloadUrl);
        return;
    }
    QDesktopServices::openUrl(url);
}

QCoro::Task<> Home::logout()
{
    QPointer<Home> self(this);
    AlertContent alert;
    alert.objectName = QStringLiteral("logoutDialog");
    alert.titleIcon = Assets::iconPixmap(QStringLiteral("logout"), AsTheme::light().accent, 26);
    alert.title = localized("exit-current-account");
    alert.actions = {AlertAction{localized("cancel"), false, QStringLiteral("logoutCancel"), true},
                    AlertAction{localized("confirm"), true, QStringLiteral("logoutConfirm"), false}};
    ModalLayer *dialog = AlertDialog::show(this, alert);
    // The result has three states: confirmed, cancelled, or empty when the dialog closed without
    // an answer.
    const std::optional<bool> answer = co_await dialog->result();
    logger->d(QStringLiteral("exit current account: ") + (answer ? (*answer ? QStringLiteral("yes") : QStringLiteral("no")) : QStringLiteral("none")));
    // An empty optional also differs from true, so only an explicit confirmation signs out.
    if (answer != true || !self)
        co_return;
    // Tunnels, drives and portal channels of the account end here; the login
    // page will not sign in again by itself. MyApp shows the login page.
    m_services.session().signOut();
}

ModalLayer *Home::showExitDialog()
{
    AlertContent alert;
    alert.objectName = QStringLiteral("exitAppDialog");
    // Scaled in device pixels, then marked with the same ratio below, so the logo is 30 logical
    // pixels high on any screen. At a ratio of 1.5 it is scaled to 45 pixels.
    alert.titleIcon = Assets::tinted(Assets::pixmap(QStringLiteral("assets/images/logo_white.png")), AsTheme::light().accent)
                         .scaledToHeight(int(30 * devicePixelRatioF()), Qt::SmoothTransformation);
    alert.titleIcon.setDevicePixelRatio(devicePixelRatioF());
    alert.title = localized("exit-app");
    alert.actions = {AlertAction{localized("confirm"), true, QStringLiteral("exitAppConfirm"), false},
                    AlertAction{localized("cancel"), false, QStringLiteral("exitAppCancel"), true}};
    ModalLayer *layer = AlertDialog::show(this, alert);
    // Back actions while it shows go to the handlers (which keep it open).
    layer->setBackGoesToChain(true);
    return layer;
}

// Works from the outermost step inwards: leave a page on top, then return to the first tab, then
// ask about exit. True means the action was used up here; false leaves it to the default or to the
// handler that already took it.
QCoro::Task<bool> Home::backBtnInterceptor(bool alreadyTaken)
{
    if (alreadyTaken)
        co_return false;
    Router *router = Router::of(this);
    if (!router)
        co_return false;
    if (router->location() != QLatin1String("/home")) {
        // If there is nothing to pop, the router is sent to the home page, so the action still has
        // an effect.
        if (!router->pop())
            router->go(QStringLiteral("/home"));
        co_return true;
    }
    if (tabIndexOnHomePage->value() != 0) {
        tabIndexOnHomePage->setValue(0);
        co_return true;
    }
    // The exit dialog passes back actions on to the handlers, so a second one arrives here while
    // the first call still waits. It is swallowed, which keeps the dialog open and prevents a
    // second one.
    if (m_exitDialogShowing)
        co_return true;
    QPointer<Home> self(this);
    // Set before the co_await, since another back action can come in as soon as this call is
    // suspended.
    m_exitDialogShowing = true;
    ModalLayer *dialog = showExitDialog();
    // Cancel and closing without an answer both make the value returned below true, so the
    // application stays open; only a confirmation returns false.
    const std::optional<bool> answer = co_await dialog->result();
    if (self)
        self->m_exitDialogShowing = false;
    // Yes leaves the action to the default, which ends the application.
    co_return answer != true;
}

void Home::showAdminNotice()
{
    // Only the Windows agent needs the rights of an administrator; elsewhere the
    // overlay starts without the user doing anything.
    if (m_platform.name() != QLatin1String("windows"))
        return;
    SnackBarOptions options;
    options.width = width() / 2;
    options.centerText = true;
    options.fontSize = 18;
    options.duration = uiDurations.adminNotice;
    SnackBar::show(this, QStringLiteral("远程访问时, 请【以管理员身份运行】本程序！"), options)
        ->setObjectName(QStringLiteral("adminNotice"));
}

void Home::onWindowClose()
{
    // Cut before the teardown, so auth-state changes that it may cause are no longer logged by
    // this page. From here on isListeningToAuth answers false.
    disconnect(m_authSubscription);
    // The session's clean-up; main wires it to the window too, for whatever
    // page shows (it runs once).
    m_services.session().teardown();
}

} // namespace varnok::ui
