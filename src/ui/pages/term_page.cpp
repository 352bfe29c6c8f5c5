/*
 * Lets an administrator of the selected server sign in over SSH and work in a terminal inside the
 * page; others get only a notice. The constructor settles the role, address and remembered
 * credentials, then stacks a sign-in form and a terminal pane. Connecting or restarting leads to
 * initTerminal, which fills a request from the members and opens the shell. From then on signals
 * drive the page: received bytes go to the emulator, the emulator's output goes back to the shell,
 * and progress, failures and the end of the session are written as lines into the same emulator. A
 * refused host key brings the form back.
 */
#include "pages/term_page.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "app_services.h"
#include "components/host_key_prompt.h"
#include "durations.h"
#include "models/credentials.h"
#include "models/db_server_manager.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/ssh/host_keys.h"
#include "services/ssh/ssh_shell.h"
#include "terminal/terminal_emulator.h"
#include "terminal/virtual_keyboard.h"
#include "utilities/async.h"
#include "utilities/logger.h"
#include "widgets/buttons.h"
#include "widgets/check_box.h"
#include "widgets/snack_bar.h"
#include "widgets/terminal_view.h"
#include "widgets/text_field.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

// Paints the widget's whole background in one colour. The palette alone is not enough, because a
// plain child widget does not paint its Window colour unless autoFillBackground is on. The same
// pointer is returned, so a new widget can be wrapped where it is created.
QWidget *filled(QWidget *widget, const QColor &color)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    return widget;
}

} // namespace

TermPage::TermPage(AppServices &services, std::unique_ptr<SshShell> shell, QWidget *parent)
    : QWidget(parent), m_services(services), m_credentials(services.credentials())
{
    setObjectName(QStringLiteral("termPage"));
    m_terminal = new TerminalEmulator(24, 80, TerminalEmulator::defaultScrollback, this);
    m_keyboard = new VirtualKeyboard(this);
    // Ownership moves from the unique_ptr to Qt's parent and child tree. It has to be released,
    // not just read with get(), or the shell would be deleted twice.
    m_shell = shell.release();
    m_shell->setParent(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // 1. an administrator of the selected server, or only the notice
    m_server = m_services.servers().selectedServer();
    // m_admin is assigned only inside this check, and the code after the early return relies on
    // that when it dereferences m_server. A load that throws is logged and grants nothing, so the
    // page falls back to the notice.
    if (m_server) {
        try {
            const std::shared_ptr<LocalAcct> account = m_services.store().load(m_server->localAcct);
            m_admin = account && account->role == LocalRole::admin;
        } catch (const std::exception &e) {
            logger->e(QStringLiteral("err on loading the account of the terminal's server"), e);
        }
    }
    // The early return leaves the form, the stack and the signal connections unmade. Code that can
    // run on such a page, the destructor included, must not count on them.
    if (!m_admin) {
        layout->addWidget(buildNotAdminView());
        return;
    }
    // 2. host and port as this client reaches the server
    const QStringList parts = m_server->portalSsh.value_or(QString()).split(QLatin1Char(':'));
    if (parts.size() >= 2) {
        m_host = parts[0];
        bool ok = false;
        const int port = parts[1].toInt(&ok);
        m_port = ok ? port : 22;
    }
    // 3., 4. the remembered credentials
    loadCredentials();

    m_stack = new QStackedLayout;
    // Must come after loadCredentials, because the form takes its first texts and the state of its
    // box from m_userName, m_password and m_remember.
    m_authView = buildAuthView();
    m_terminalPane = filled(new QWidget, AsTheme::light().termBackground);
    m_terminalPane->setObjectName(QStringLiteral("terminalPane"));
    // Given the pane as its parent, the grid becomes the pane's layout. buildTerminalView casts
    // layout() back to QGridLayout without a check, so the type must stay the same here.
    new QGridLayout(m_terminalPane);
    m_terminalPane->layout()->setContentsMargins(0, 0, 0, 0);
    m_stack->addWidget(m_authView);
    m_stack->addWidget(m_terminalPane);
    layout->addLayout(m_stack);

    connect(m_shell, &SshShell::connected, this, [this] {
        writeLine(QStringLiteral("Connected."));
        writeLine(QStringLiteral("Authenticating..."));
    });
    connect(m_shell, &SshShell::firstContact, this,
            [this](const QString &fingerprint) { writeLine(localized("term-first-contact").arg(fingerprint)); });
    // Credentials are stored only once the server has accepted them, so a mistyped password never
    // replaces a remembered one.
    connect(m_shell, &SshShell::authenticated, this, [this] {
        writeLine(QStringLiteral("Authenticated."));
        rememberCredentials();
    });
    connect(m_shell, &SshShell::shellOpened, this, [this] {
        // Wipes the progress lines written while connecting, so the shell starts on an empty
        // screen.
        m_terminal->clearScreen();
        // The view may have changed size while the shell was being opened.
        m_shell->resize(m_terminal->columns(), m_terminal->rows());
    });
    connect(m_shell, &SshShell::received, m_terminal, &TerminalEmulator::write);
    connect(m_shell, &SshShell::failed, this, &TermPage::onFailed);
    connect(m_shell, &SshShell::hostKeyRefused, this, [this](const HostKey &presented) {
        // The card shows it too; the form offers the accept step.
        m_services.servers().hostKeyRefused(m_server, presented);
        // The manager is told first, because refreshIdentityNotice reads changedHostKey from the
        // server and would otherwise judge by the state before the refusal.
        m_terminalShown = false;
        m_stack->setCurrentWidget(m_authView);
        refreshIdentityNotice();
    });
    // changedHostKey can also change outside this page, for instance when the new key is accepted
    // in the prompt, and the notice has to follow.
    connect(&m_services.servers(), &DbServerManager::stateChanged, this, &TermPage::refreshIdentityNotice);
    // The page stays on the terminal, so the last output can still be read; the restart button
    // opens the next session from there.
    connect(m_shell, &SshShell::ended, this, [this] {
        logger->i(QStringLiteral("ssh session ended"));
        writeLine(QString());
        writeLine(localized("term-session-ended"));
    });
    // The way back to the server: what the emulator produces is sent as bytes, and a new size is
    // passed on so that the remote side wraps its lines at the right column.
    connect(m_terminal, &TerminalEmulator::outputReady, m_shell, &SshShell::writeBytes);
    connect(m_terminal, &TerminalEmulator::sizeChanged, m_shell, &SshShell::resize);
}

// As a child object the shell would be destroyed only in the base class destructor, when the
// members of this class are already gone. Closing it here means that signals sent during the close
// still find them intact.
TermPage::~TermPage()
{
    // No connection outlives the page.
    m_shell->close();
}

QString TermPage::serverId() const
{
    if (m_server && m_server->supabaseId)
        return *m_server->supabaseId;
    return m_host + QLatin1Char(':') + QString::number(m_port);
}

// Needs a non-null m_server. Only a server with a supabaseId can have remembered credentials,
// since that is the key they are kept under. Finding an entry also ticks the box, and a name or
// password missing from the entry leaves the member as it was.
void TermPage::loadCredentials()
{
    m_remember = false;
    if (m_server->supabaseId) {
        if (const std::optional<Credentials::Ssh> kept = m_credentials.rememberedSsh(*m_server->supabaseId)) {
            m_remember = true;
            m_userName = kept->name.value_or(m_userName);
            m_password = kept->password.value_or(m_password);
        }
    }
    if (!m_password.isEmpty())
        registerSecret(m_password);
}

QWidget *TermPage::buildAppBar()
{
    const AsTheme &theme = AsTheme::light();
    auto *bar = filled(new QWidget, theme.termPage);
    bar->setObjectName(QStringLiteral("termAppBar"));
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 16, 0);
    auto *title = new QLabel(QStringLiteral("SSH Terminal"));
    title->setObjectName(QStringLiteral("termAppBarTitle"));
    title->setFont(theme.font(20, 500));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.onDark.name()));
    auto *image = new QLabel;
    const qreal dpr = devicePixelRatioF();
    QPixmap picture = Assets::pixmap(QStringLiteral("assets/images/term.png"), dpr);
    if (!picture.isNull()) {
        // Scaled to device pixels and then tagged with the ratio: at a ratio of 2 the picture is
        // 80 pixels wide but still takes up 40 in the layout. A null picture is skipped, as there
        // is nothing to scale.
        picture = picture.scaled(QSize(40, 40) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture.setDevicePixelRatio(dpr);
    }
    image->setPixmap(picture);
    image->setFixedSize(40, 40);
    row->addWidget(title);
    row->addStretch(1);
    row->addWidget(image);
    return bar;
}

QWidget *TermPage::buildNotAdminView()
{
    const AsTheme &theme = AsTheme::light();
    auto *view = filled(new QWidget, theme.termPage);
    view->setObjectName(QStringLiteral("termNotAdmin"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(buildAppBar());
    column->addStretch(1);
    auto *icon = new QLabel;
    icon->setPixmap(Assets::iconPixmap(QStringLiteral("admin"), theme.onDark, 40, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto *text = new QLabel(QStringLiteral("Only for Admin"));
    text->setObjectName(QStringLiteral("termOnlyForAdmin"));
    text->setFont(theme.font(20));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(theme.onDark.name()));
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(8);
    column->addWidget(text);
    column->addStretch(1);
    return view;
}

QWidget *TermPage::buildAuthView()
{
    const AsTheme &theme = AsTheme::light();
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("termAuthView"));
    auto *outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildAppBar());
    auto *sheet = filled(new QWidget, Qt::white);
    outer->addWidget(sheet, 1);

    // A centred column of three quarters of the page's width.
    auto *row = new QHBoxLayout(sheet);
    row->setContentsMargins(0, 0, 0, 0);
    auto *column = new QWidget;
    auto *form = new QVBoxLayout(column);
    form->setSpacing(14);
    row->addStretch(1);
    // The stretches 1, 6 and 1 add up to 8, so on a page 800 wide the column gets about 600.
    row->addWidget(column, 6);
    row->addStretch(1);

    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("termTitle"));
    // The title contains the server's name, which is data: as plain text, any markup in it is
    // shown literally and not rendered.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(theme.font(20, 500));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.termPage.name()));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setText(m_server->name.value_or(QString()) + QStringLiteral(" @")
                     + (m_host == QLatin1String("127.0.0.1") ? QStringLiteral("Remote") : m_host));
    auto *reminder = new QLabel;
    reminder->setObjectName(QStringLiteral("termReminder"));
    reminder->setAlignment(Qt::AlignCenter);
    reminder->setWordWrap(true);
    reminder->setStyleSheet(QStringLiteral("color: %1;").arg(theme.grey.name()));

    m_nameField = new TextField;
    m_nameField->setObjectName(QStringLiteral("sshUserName"));
    m_nameField->setLeadingIcon(QStringLiteral("person"));
    m_nameField->setCaption(QStringLiteral("SSH Username"));
    m_nameField->setText(m_userName);
    // The members mirror the fields on every edit. onConnectPressed, initTerminal and
    // rememberCredentials read the members, never the fields, so this connection and the one for
    // the password must stay.
    connect(m_nameField, &TextField::textChanged, this, [this](const QString &text) { m_userName = text; });
    m_passwordField = new TextField;
    m_passwordField->setObjectName(QStringLiteral("sshPassword"));
    m_passwordField->setLeadingIcon(QStringLiteral("lock"));
    m_passwordField->setCaption(QStringLiteral("SSH Password"));
    m_passwordField->setPasswordMode(true);
    m_passwordField->setText(m_password);
    connect(m_passwordField, &TextField::textChanged, this, [this](const QString &text) { m_password = text; });
    connect(m_passwordField, &TextField::eyeClicked, this, [this] {
        m_passwordShown = !m_passwordShown;
        m_passwordField->setPasswordMode(!m_passwordShown);
    });
    connect(m_passwordField, &TextField::submitted, this, &TermPage::onConnectPressed);
    connect(m_nameField, &TextField::submitted, this, [this] { m_passwordField->edit()->setFocus(); });

    // The server is not the one it was: no connection until its new key is accepted.
    m_identityNotice = new QLabel;
    m_identityNotice->setObjectName(QStringLiteral("termIdentityChanged"));
    m_identityNotice->setTextFormat(Qt::PlainText);
    m_identityNotice->setAlignment(Qt::AlignCenter);
    m_identityNotice->setWordWrap(true);
    m_identityNotice->setStyleSheet(QStringLiteral("color: %1;").arg(theme.danger.name()));
    m_acceptKey = Buttons::text(QString(), theme.danger, 14);
    m_acceptKey->setObjectName(QStringLiteral("termAcceptHostKey"));
    connect(m_acceptKey, &QPushButton::clicked, this, [this] { startDetached(askAcceptNewHostKey(this, m_server)); });
    auto *acceptRow = new QHBoxLayout;
    acceptRow->addStretch(1);
    acceptRow->addWidget(m_acceptKey);
    acceptRow->addStretch(1);

    auto *rememberRow = new QHBoxLayout;
    m_rememberBox = new CheckBox;
    m_rememberBox->setObjectName(QStringLiteral("sshRemember"));
    m_rememberBox->setRound(true);
    m_rememberBox->setColor(theme.termPage);
    m_rememberBox->setChecked(m_remember);
    connect(m_rememberBox, &CheckBox::toggled, this, &TermPage::onRememberToggled);
    rememberRow->addWidget(m_rememberBox);
    rememberRow->addStretch(1);

    m_connectButton = Buttons::filled(QString(), theme.termPage);
    m_connectButton->setObjectName(QStringLiteral("sshConnect"));
    m_connectButton->setFont(theme.font(18, 500));
    m_connectButton->setMinimumHeight(44);
    connect(m_connectButton, &QPushButton::clicked, this, &TermPage::onConnectPressed);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("sshConnecting"));
    // An equal minimum and maximum of 0 makes Qt show a busy indicator, which suits a wait of
    // unknown length.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->hide();
    auto *buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(m_connectButton, 8);
    // Button and bar have the same stretch, and refreshConnectRow shows just one of them. A hidden
    // widget takes no space in the layout, so one replaces the other in the same place.
    buttonRow->addWidget(m_progress, 8);
    buttonRow->addStretch(1);

    form->addStretch(2);
    form->addWidget(m_title);
    form->addWidget(reminder);
    form->addWidget(m_identityNotice);
    form->addLayout(acceptRow);
    form->addSpacing(10);
    form->addWidget(m_nameField);
    form->addWidget(m_passwordField);
    form->addLayout(rememberRow);
    form->addSpacing(10);
    form->addLayout(buttonRow);
    form->addStretch(3);

    onLocaleChange(view, [this, reminder] {
        reminder->setText(localized("term-reminder"));
        m_rememberBox->setText(localized("remember-me"));
        m_connectButton->setText(localized("connect"));
        m_identityNotice->setText(localized("term-identity-changed"));
        m_acceptKey->setText(localized("accept-new-key"));
    });
    // Sets the first visibility of the notice and its button, which would otherwise appear with
    // the form even when the key has not changed.
    refreshIdentityNotice();
    return view;
}

// Puts a new view on the existing emulator and keyboard, so a restart replaces the widget but not
// the text. The restart button is made on the first call and found by its object name later. It
// lies outside the grid, which is why its position and stacking are handled by hand.
QWidget *TermPage::buildTerminalView()
{
    const AsTheme &theme = AsTheme::light();
    auto *grid = static_cast<QGridLayout *>(m_terminalPane->layout());
    // A fresh view for every key; the emulator keeps what was written.
    if (m_view) {
        grid->removeWidget(m_view);
        // Deleted later rather than at once, because the old view may still have events waiting or
        // be in the middle of handling one.
        m_view->deleteLater();
    }
    auto *view = new TerminalView(m_terminal, m_keyboard);
    view->setProperty("viewKey", m_viewKey);
    view->setPadding(8);
    m_view = view;
    grid->addWidget(view, 0, 0);
    auto *restart = m_terminalPane->findChild<QToolButton *>(QStringLiteral("termRestart"));
    if (!restart) {
        restart = new QToolButton;
        restart->setObjectName(QStringLiteral("termRestart"));
        restart->setIcon(Assets::icon(QStringLiteral("restart"), theme.onDark, 20));
        restart->setIconSize(QSize(20, 20));
        restart->setFixedSize(40, 40);
        restart->setCursor(Qt::PointingHandCursor);
        // A click on the button must not take the keyboard focus away from the terminal.
        restart->setFocusPolicy(Qt::NoFocus);
        restart->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 20px; }"
                                              "QToolButton:hover { background: %2; }")
                                   .arg(theme.termPage.name(), theme.termPage.lighter(115).name()));
        connect(restart, &QToolButton::clicked, this, &TermPage::onRestart);
        onLocaleChange(restart, [restart] { restart->setToolTip(localized("term-restart")); });
        restart->setParent(m_terminalPane);
        // Installed together with the button, and so only once; the filter is what keeps the
        // button in its corner when the pane is resized.
        m_terminalPane->installEventFilter(this);
    }
    placeRestartButton();
    // setParent hides a widget, so the button needs an explicit show. It is raised on each call,
    // because the view just added is a newer sibling and would cover it.
    restart->show();
    restart->raise();
    view->setFocus();
    return view;
}

// Only watches: the event is passed on to the base class, so the pane still handles its own
// resize.
bool TermPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_terminalPane && event->type() == QEvent::Resize)
        placeRestartButton();
    return QWidget::eventFilter(watched, event);
}

// In a pane of 800 by 600 the button of 40 by 40 goes to x = 800 - 40 - 28 = 732 and y = 600 - 40
// - 20 = 540. Before the button exists this does nothing.
void TermPage::placeRestartButton()
{
    // Floating at the bottom right, clear of the scroll bar.
    if (auto *restart = m_terminalPane->findChild<QToolButton *>(QStringLiteral("termRestart")))
        restart->move(m_terminalPane->width() - restart->width() - 28, m_terminalPane->height() - restart->height() - 20);
}

void TermPage::refreshConnectRow()
{
    m_connectButton->setVisible(!m_connecting);
    m_progress->setVisible(m_connecting);
}

void TermPage::refreshIdentityNotice()
{
    if (!m_identityNotice || !m_server)
        return;
    const bool changed = m_server->changedHostKey.has_value();
    m_identityNotice->setVisible(changed);
    m_acceptKey->setVisible(changed);
}

// The checks run from cheapest to most costly, and each one leaves the form in place: empty fields
// return silently, while a changed host key and a terminal that cannot start tell the user why.
// Only after them is the view built and the connection opened.
void TermPage::onConnectPressed()
{
    if (m_userName.isEmpty() || m_password.isEmpty())
        return;
    // Refused before anything is sent: the server is not the one it was.
    if (m_server->changedHostKey) {
        logger->w(QStringLiteral("ssh not connecting: the host key of the server changed"));
        refreshIdentityNotice();
        SnackBar::show(this, localized("term-identity-changed"));
        return;
    }
    // The terminal's library is opened now, not at start; a broken install is told here.
    QString why;
    if (!TerminalEmulator::canStart(&why)) {
        logger->w(QStringLiteral("err on initTerminal: ") + why);
        SnackBar::show(this, localized("term-failed-other").arg(why));
        return;
    }
    // Registered again because the user may have typed a password other than the one
    // loadCredentials found.
    registerSecret(m_password);
    m_connecting = true;
    refreshConnectRow();
    m_terminalShown = true;
    buildTerminalView();
    // The pane becomes current before initTerminal reads the emulator's columns and rows for the
    // request. A size that settles later still reaches the shell through sizeChanged and
    // shellOpened.
    m_stack->setCurrentWidget(m_terminalPane);
    // buildTerminalView already asked for the focus, but at that moment the stack was still
    // showing the form.
    m_view->setFocus();
    initTerminal();
}

void TermPage::onRememberToggled(bool on)
{
    m_remember = on;
    // Without a supabaseId nothing was ever stored for this server, so there is nothing to forget.
    if (on || !m_server->supabaseId)
        return;
    // Unchecking forgets at once; checking waits for the next sign-in.
    try {
        m_credentials.forgetSsh(*m_server->supabaseId);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on forgetting ssh credentials"), e);
    }
}

void TermPage::rememberCredentials()
{
    if (!m_remember || !m_server->supabaseId)
        return;
    try {
        m_credentials.rememberSsh(*m_server->supabaseId, m_userName, m_password);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on remembering ssh credentials"), e);
    }
}

// Connects again with the same name and password, whether the last session has ended or is still
// open, since opening closes the previous connection. The raised key marks the new view.
void TermPage::onRestart()
{
    ++m_viewKey;
    buildTerminalView();
    initTerminal();
}

// A terminal needs both characters: the line feed moves the cursor down and the carriage return
// takes it back to the first column. With the line feed alone the next line would start where this
// one ended.
void TermPage::writeLine(const QString &text)
{
    m_terminal->write(text + QStringLiteral("\r\n"));
}

void TermPage::writeRedLine(const QString &text)
{
    // On a line of its own, even after a prompt.
    const QString start = m_terminal->cursor().x() != 0 ? QStringLiteral("\r\n") : QString();
    m_terminal->write(start + QStringLiteral("\x1b[1;31m") + text + QStringLiteral("\x1b[0m\r\n"));
}

// The common end of onConnectPressed and onRestart. It only starts the attempt: the result arrives
// later through the shell's signals, as authenticated and shellOpened or as failed. The request is
// filled from the members each time, so a restart uses the current terminal size.
void TermPage::initTerminal()
{
    // 1.
    m_connecting = false;
    if (m_connectButton)
        refreshConnectRow();
    writeLine(QStringLiteral("Connecting..."));
    SshShellRequest request;
    request.host = m_host;
    request.port = m_port;
    request.user = m_userName;
    request.password = m_password;
    request.serverId = serverId();
    request.knownHostsFile = m_services.hostKeys().knownHostsFile();
    request.columns = m_terminal->columns();
    request.rows = m_terminal->rows();
    request.timeout = durations.sshConnectTimeout;
    logger->i(QStringLiteral("ssh connecting to ") + m_host + QLatin1Char(':') + QString::number(m_port));
    // Opening again closes the previous connection first.
    m_shell->open(std::move(request));
}

// Turns a failure into one red line in the terminal, while the log gets the failure's name and the
// raw detail. The page is not switched here; going back to the form after a refused key is left to
// the hostKeyRefused handler.
void TermPage::onFailed(SshFailure failure, const QString &detail)
{
    logger->w(QStringLiteral("err on initTerminal: ") + sshFailureName(failure) + (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail));
    const QString where = m_host.isEmpty() ? QStringLiteral("?") : m_host + QLatin1Char(':') + QString::number(m_port);
    QString line;
    switch (failure) {
    case SshFailure::refused: line = localized("term-failed-refused").arg(where); break;
    case SshFailure::noRoute: line = localized("term-failed-no-route").arg(where); break;
    case SshFailure::timedOut:
        // The count is divided by 1000 as an integer to show seconds: 15000 appears as 15 and 1500
        // as 1.
        line = localized("term-failed-timeout").arg(where).arg(durations.sshConnectTimeout.count() / 1000);
        break;
    case SshFailure::hostKeyChanged:
        line = localized("term-failed-host-key").arg(detail);
        break;
    case SshFailure::authFailed: line = localized("term-failed-auth"); break;
    case SshFailure::shellRefused: line = localized("term-failed-shell"); break;
    case SshFailure::connectionLost: line = localized("term-failed-lost"); break;
    // With an empty m_host the user is told that there is no SSH address, which explains more than
    // the shell's own detail would.
    case SshFailure::other: line = localized("term-failed-other").arg(m_host.isEmpty() ? QStringLiteral("no SSH address") : detail); break;
    }
    writeRedLine(line);
}

} // namespace varnok::ui
