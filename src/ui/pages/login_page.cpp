/*
 * Builds the sign-in page and runs the sign-in behind it. The button and Enter in the password
 * field both pass through validateForm to startLogin, which lays an overlay over the page and
 * starts loginAction; that asks the session and ends in one of two callbacks, one going to /home,
 * the other showing a snack bar. restoreRemembered takes the same road by itself with the saved
 * credentials. The request can outlast the page, so the callbacks reach page and overlay through
 * guarded pointers.
 */
#include "pages/login_page.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "app/router.h"
#include "components/account_fields.h"
#include "app_services.h"
#include "session_lifecycle.h"
#include "models/credentials.h"
#include "models/db_notification_manager.h"
#include "models/db_server_manager.h"
#include "services/backend/supabase_client.h"
#include "services/events.h"
#include "utilities/async.h"
#include "utilities/formatter.h"
#include "utilities/logger.h"
#include "utilities/settings.h"
#include "widgets/buttons.h"
#include "widgets/check_box.h"
#include "widgets/image_background.h"
#include "widgets/modal_layer.h"
#include "widgets/overlays.h"
#include "widgets/rounded_card.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QDate>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace varnok::ui {

LoginPage::LoginPage(AppServices &services, QWidget *parent)
    : QWidget(parent), m_services(services), m_credentials(services.credentials())
{
    setObjectName(QStringLiteral("loginPage"));
    const AsTheme &theme = AsTheme::light();

    auto *background = ImageBackground::fill(this, QStringLiteral("assets/images/bg_desk.png"));
    auto *split = new QHBoxLayout(background);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    // Left: the logo.
    m_leftPane = new QWidget;
    auto *leftLayout = new QVBoxLayout(m_leftPane);
    leftLayout->addWidget(new PictureLabel(QStringLiteral("assets/images/logo_white_slash.png"), QSize(150, 150)), 0,
                          Qt::AlignCenter);
    // Added without a stretch factor: applySizes fixes this pane's width, and the scrolling column
    // takes whatever is left.
    split->addWidget(m_leftPane);

    // Right: header, card and footer in a scrolling column.
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The column follows the viewport's width, so with the horizontal bar off it only ever scrolls
    // up and down.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // On the scroll bar alone: a style sheet on the area would restyle every
    // field and button of the column through the (slow, memory-hungry) style sheet style.
    m_scroll->verticalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar:vertical { background: transparent; width: 8px; margin: 4px 2px; }"
                                           "QScrollBar::handle:vertical { background: rgba(255,255,255,0.35); border-radius: 2px; min-height: 40px; }"
                                           "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                           "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    m_scroll->viewport()->setAutoFillBackground(false);
    auto *column = new QWidget;
    column->setAutoFillBackground(false);
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(24, 32, 48, 16);
    columnLayout->setSpacing(16);
    m_scroll->setWidget(column);
    // setWidget turns the background on; the column shows the page behind it.
    column->setAutoFillBackground(false);
    split->addWidget(m_scroll, 1);

    auto *header = new ImageBackground(QStringLiteral("assets/images/bg_with_circle.png"));
    header->setObjectName(QStringLiteral("loginHeader"));
    header->setRadius(20);
    header->setFixedHeight(132);
    auto *headerLayout = new QVBoxLayout(header);
    headerLayout->addWidget(new PictureLabel(QStringLiteral("assets/images/banner_white.png"), QSize(0, 72)), 0,
                            Qt::AlignCenter);
    columnLayout->addWidget(header);

    auto *card = new RoundedCard(20, Qt::white);
    m_card = card;
    card->setObjectName(QStringLiteral("loginCard"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(32, 32, 32, 28);
    cardLayout->setSpacing(0);
    m_title = new QLabel(QStringLiteral("您好，请登录"));
    m_title->setObjectName(QStringLiteral("loginTitle"));
    m_title->setFont(theme.font(30, 600));
    m_title->setAlignment(Qt::AlignCenter);

    m_form = new QWidget;
    auto *formLayout = new QVBoxLayout(m_form);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(14);
    m_email = AccountFields::email(QStringLiteral("loginEmail"));
    m_password = AccountFields::password(QStringLiteral("loginPassword"));
    connect(m_password, &TextField::eyeClicked, this, [this] { setPasswordHidden(!m_passwordHidden); });
    connect(m_password, &TextField::submitted, this, &LoginPage::onLoginPressed);
    // Enter in the e-mail field only moves on to the password; it is Enter there that submits.
    connect(m_email, &TextField::submitted, this, [this] { m_password->setFocus(); });

    auto *actionRow = new QHBoxLayout;
    actionRow->setContentsMargins(0, 6, 0, 0);
    m_remember = new CheckBox(QStringLiteral("记住我"));
    m_remember->setObjectName(QStringLiteral("rememberMe"));
    // Set before the connection below, so the tick starts from m_rememberMe and the handler hears
    // later changes alone.
    m_remember->setChecked(m_rememberMe);
    connect(m_remember, &CheckBox::toggled, this, [this](bool on) { m_rememberMe = on; });
    m_loginButton = buildButton();
    actionRow->addWidget(m_remember);
    actionRow->addStretch(1);
    actionRow->addWidget(m_loginButton);
    formLayout->addWidget(m_email);
    formLayout->addWidget(m_password);
    formLayout->addLayout(actionRow);

    auto *links = new QHBoxLayout;
    links->setSpacing(24);
    // Both links start without text; the locale callback at the end of the constructor gives them
    // theirs, as it does for the hints and the button.
    auto *forgot = Buttons::text(QString(), theme.accent, 14);
    forgot->setObjectName(QStringLiteral("forgotPasswordLink"));
    auto *reg = Buttons::text(QString(), theme.accent, 14);
    reg->setObjectName(QStringLiteral("registerLink"));
    connect(forgot, &QPushButton::clicked, this, [this] {
        if (Router *router = Router::of(this))
            router->push(QStringLiteral("/login/reset"));
    });
    connect(reg, &QPushButton::clicked, this, [this] {
        if (Router *router = Router::of(this))
            router->push(QStringLiteral("/login/register"));
    });
    links->addStretch(1);
    links->addWidget(forgot);
    auto *dot = new QLabel(QStringLiteral("·"));
    dot->setStyleSheet(QStringLiteral("color: #B0B8C2;"));
    links->addWidget(dot);
    links->addWidget(reg);
    links->addStretch(1);

    // Spare height is shared 3 to 4 between top and bottom, so the content sits a little above the
    // middle: of 70 spare pixels, 30 go above and 40 below.
    cardLayout->addStretch(3);
    cardLayout->addWidget(m_title);
    cardLayout->addSpacing(36);
    cardLayout->addWidget(m_form, 0, Qt::AlignHCenter);
    cardLayout->addSpacing(28);
    cardLayout->addLayout(links);
    cardLayout->addStretch(4);
    columnLayout->addWidget(card);

    auto *footer = Buttons::text(QStringLiteral("© %1 Varnok").arg(QDate::currentDate().year()), AsTheme::withAlpha(AsTheme::light().onDark, 190), 13);
    footer->setObjectName(QStringLiteral("homepageLink"));
    connect(footer, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(m_services.settings().homepageUrl); });
    columnLayout->addWidget(footer, 0, Qt::AlignHCenter);
    columnLayout->addStretch(1);

    // The two links are captured because they are locals; the other texts are reached through
    // members.
    onLocaleChange(this, [this, forgot, reg] {
        m_email->setHint(localized("email"));
        m_password->setHint(localized("password"));
        m_loginButton->setText(localized("login"));
        forgot->setText(localized("forgot-password"));
        reg->setText(localized("register"));
    });

    // 1. the e-mail remembered by registration or a reset request
    m_email->setText(m_credentials.userEmail());
    // Connected only after the field got its first text, so that onEmailChanged, which forgets the
    // saved login on an empty text, does not react to the page filling itself in.
    connect(m_email, &TextField::textChanged, this, &LoginPage::onEmailChanged);
    // 2.-4. after a zero delay: the remembered sign-in
    QTimer::singleShot(0, this, &LoginPage::restoreRemembered);
}

QPushButton *LoginPage::buildButton()
{
    auto *button = Buttons::filled(localized("login"));
    button->setObjectName(QStringLiteral("loginButton"));
    button->setMinimumWidth(140);
    connect(button, &QPushButton::clicked, this, &LoginPage::onLoginPressed);
    return button;
}

// m_passwordHidden mirrors the field's mode, and the eye button toggles by reading it, so mode and
// flag have to change together here.
void LoginPage::setPasswordHidden(bool hidden)
{
    m_passwordHidden = hidden;
    m_password->setPasswordMode(hidden);
}

bool LoginPage::validateForm()
{
    // Both results are taken before they are combined: with the calls inside the && a bad e-mail
    // would leave the password unchecked.
    const bool emailOk = m_email->validate();
    const bool passwordOk = m_password->validate();
    return emailOk && passwordOk;
}

// Runs from the event loop once the constructor has returned, and is dropped if the page is
// deleted before that. A saved e-mail is filled in even without a password; the automatic sign-in
// needs both, and both must still pass the form's checks.
void LoginPage::restoreRemembered()
{
    // The state holders exist from here on, so they hear the sign-in.
    logger->t(QStringLiteral("dbServerManager state: %1 servers").arg(m_services.servers().state().size()));
    logger->t(QStringLiteral("dbNotificationManager state: %1 notifications").arg(m_services.notifications().state().size()));
    const auto [email, password] = m_credentials.rememberedLogin();
    if (email)
        m_email->setText(*email);
    if (!email || !password)
        return;
    // Hidden before the saved password goes in, so that it never appears in the clear.
    setPasswordHidden(true);
    m_password->setText(*password);
    // A saved pair that fails the checks sends nothing: the password is emptied, the e-mail stays,
    // and the user signs in by hand.
    if (!validateForm()) {
        m_password->setText(QString());
        return;
    }
    startLogin();
}

void LoginPage::onLoginPressed()
{
    if (!validateForm())
        return;
    startLogin();
}

// Expects a validated form; both callers check it first. The callbacks built here own the visible
// end of the attempt, while loginAction only decides which of them runs.
void LoginPage::startLogin()
{
    if (QWidget *focused = focusWidget())
        focused->clearFocus();
    // Guarded pointers, because the overlay or the page may be gone by the time the answer
    // arrives.
    QPointer<ModalLayer> overlay = Overlays::showOverlay(this, localized("login") + QStringLiteral(" ..."));
    QPointer<LoginPage> self(this);
    // A refused sign-in asks for other credentials; an unreachable service for the connection.
    const std::function<void(bool)> onFail = [self, overlay](bool unreachable) {
        if (overlay)
            overlay->dismiss();
        if (self)
            SnackBar::show(self, localized(unreachable ? "service-unreachable" : "account-error"));
    };
    // Holds the address of the credentials, not the page's member, so the logged-out mark is
    // cleared even when the page has closed; only the move to /home needs the page.
    const std::function<void()> onSuccess = [self, overlay, credentials = &m_credentials] {
        if (overlay)
            overlay->dismiss();
        credentials->setLoggedOut(false);
        if (self)
            if (Router *router = Router::of(self))
                router->go(QStringLiteral("/home"));
    };
    startDetached(loginAction(onFail, onSuccess));
}

// The callbacks come by value and so live in the coroutine's frame until the request ends. Past
// the co_await no member is touched, only the locals taken at the start.
QCoro::Task<> LoginPage::loginAction(std::function<void(bool)> onFail, std::function<void()> onSuccess)
{
    // The page may close while the request runs: take what it needs now.
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    const bool remember = m_rememberMe;
    Credentials &credentials = m_credentials;
    bool succeeded = false;
    bool unreachable = false;
    try {
        const BackendCall call = BackendCall::upToOnNetworkErrors(3);
        QCoro::Task<AuthResponse> asked = m_services.session().signIn(email, password, call);
        const AuthResponse answer = co_await std::move(asked);
        // An answer without a user is a refusal, not an exception: unreachable stays false and the
        // user is told that the account is wrong, not the connection.
        if (!answer.user) {
            logger->i(QStringLiteral("login failed as ") + maskEmail(email));
        } else {
            // Saved only once the service has accepted the pair, so a mistyped password is not
            // kept for the next automatic sign-in.
            if (remember)
                credentials.rememberLogin(email, password);
            logger->i(QStringLiteral("login succeeded as ") + maskEmail(email));
            succeeded = true;
        }
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on login"), e);
        unreachable = isServiceUnreachable(e);
    }
    // Called outside the try block: an exception from a callback is not mistaken for a failed
    // sign-in, which would run the second callback after the first.
    if (succeeded)
        onSuccess();
    else
        onFail(unreachable);
}

// Emptying the e-mail field drops the typed password and the saved login with it. Other edits keep
// both: cutting "ann@x" down to "ann" changes nothing, deleting the last letter does.
void LoginPage::onEmailChanged(const QString &text)
{
    if (!text.isEmpty())
        return;
    m_password->setText(QString());
    m_credentials.forgetLogin();
}

// A page of 1200 by 800 gets a logo pane of 480, a card 640 high and a form of min(540, 720 - 144)
// = 540. Below a width of 960 the second term is the smaller one; at 600 it gives 216, and the
// floor of 280 takes over. The constants repeat the margins and paddings set in the constructor
// and must change with them.
void LoginPage::applySizes()
{
    m_leftPane->setFixedWidth(int(width() * 0.4));
    m_card->setFixedHeight(std::max(int(height() * 0.8), 440));
    // The column is the remaining 60 %, less its margin, scroll bar and the card's padding.
    const int formWidth = std::min(int(width() * 0.45), int(width() * 0.6) - 24 - 48 - 8 - 64);
    m_form->setFixedWidth(std::max(formWidth, 280));
}

void LoginPage::resizeEvent(QResizeEvent *event)
{
    // width() and height() already give the new size here, so applySizes can read them directly.
    QWidget::resizeEvent(event);
    applySizes();
}

} // namespace varnok::ui
