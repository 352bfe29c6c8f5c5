/*
 * Shows the signed-in user and lets them change name, avatar, password and language, and look for
 * a newer version. Name, avatar and password work as small state machines: showing, editing where
 * there is a field, uploading; the set...Status methods are where a state turns into visible
 * controls. The changes are coroutines that go to uploading, await a service and return to
 * showing, unless the page has been deleted meanwhile. The refresh methods redraw from the current
 * state and run again when the user or the locale changes.
 */
#include "pages/profile_page.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "app/ui_durations.h"
#include "app/ui_globals.h"
#include "app_services.h"
#include "components/settings_row.h"
#include "models/db_user_manager.h"
#include "services/local_db/user.h"
#include "models/profile_editor.h"
#include "services/version_check.h"
#include "utilities/async.h"
#include "utilities/logger.h"
#include "utilities/settings.h"
#include "widgets/avatar_view.h"
#include "widgets/buttons.h"
#include "widgets/rounded_card.h"
#include "widgets/snack_bar.h"
#include "widgets/spinner.h"

#include <QButtonGroup>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

// In bytes: 5 * 1024 * 1024 = 5,242,880. upload() compares with >, so a file of exactly this size
// still passes.
constexpr qint64 kAvatarLimit = 5LL * 1024 * 1024;
constexpr int kCardWidth = 820;

// Trailing controls of the rows, in the order they are added.
enum NameTrailing { nameEdit, nameCheck, nameProgress };
// The values are positions for showTrailing: avatarUpload is 0 and avatarProgress is 1. Adding the
// controls in another order in buildProfileUpdate would show the spinner in place of the button.
enum AvatarTrailing { avatarUpload, avatarProgress };
enum PasswordTrailing { passwordReset, passwordCheck, passwordProgress };

// The picker used unless m_pickFile is replaced. Cancelling gives an empty path, which upload()
// takes as "do nothing". Name filters can be case-sensitive, hence the upper-case patterns; they
// only narrow the list, and the real check of the content is in upload().
QString pickImage(QWidget *parent)
{
    return QFileDialog::getOpenFileName(parent, localized("avatar"), QString(),
                                        QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.PNG *.JPG *.JPEG *.GIF *.WEBP)"));
}

// "yMd": year, month and day as the language writes them.
QString shortDate(const QDate &date)
{
    // Without localizations the page counts as Chinese, as in refreshLanguage. Month and day carry
    // no leading zero: 5 March 2024 becomes 2024/3/5 in Chinese and 3/5/2024 otherwise.
    const bool chinese = !localizations.isSet() || localizations->locale() == QLatin1String("zh");
    return chinese ? date.toString(QStringLiteral("yyyy/M/d")) : date.toString(QStringLiteral("M/d/yyyy"));
}

// The read-only colours are what the user sees while a change is being sent, since the status
// setters make the field read-only in the uploading state.
QLineEdit *rowField(const QString &objectName)
{
    const AsTheme &theme = AsTheme::light();
    auto *field = new QLineEdit;
    field->setObjectName(objectName);
    field->setFont(theme.font(16));
    field->setMinimumHeight(40);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 8px; padding: 0 10px; color: %3; }"
                                        "QLineEdit:focus { border: 2px solid %4; }"
                                        "QLineEdit:read-only { background: %5; color: %6; }")
                             .arg(theme.fieldFill.name(), theme.fieldBorder.name(), theme.textColor.name(), theme.accent.name(),
                                  theme.fieldFillDisabled.name(), theme.muted.name()));
    return field;
}

QToolButton *rowButton(const QString &icon, const QString &objectName)
{
    QToolButton *button = Buttons::icon(icon, AsTheme::light().accent, 22);
    button->setObjectName(objectName);
    return button;
}

// A line one pixel high, coloured through the palette, which a plain widget paints only with
// auto-fill on.
QWidget *divider()
{
    auto *line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, AsTheme::light().panelEdge);
    line->setPalette(palette);
    return line;
}

RoundedCard *card(const QString &objectName)
{
    auto *c = new RoundedCard(18, AsTheme::light().cardSurface);
    c->setObjectName(objectName);
    c->setMaximumWidth(kCardWidth);
    return c;
}

// As wide as the page allows up to the cards' width, centred.
QWidget *centred(QWidget *card)
{
    auto *band = new QWidget;
    auto *row = new QHBoxLayout(band);
    row->setContentsMargins(0, 0, 0, 0);
    // The weights 1:100:1 give the card nearly all the width until its maximum stops it, and the
    // side stretches share the rest. In a band of 1020 the card takes 820 with 100 left on either
    // side; in one of 510 it gets about 500.
    row->addStretch(1);
    row->addWidget(card, 100);
    row->addStretch(1);
    return band;
}

} // namespace

ProfilePage::ProfilePage(AppServices &services, QWidget *parent) : QWidget(parent), m_services(services), m_pickFile(pickImage)
{
    setObjectName(QStringLiteral("profilePage"));
    // Read before the cards are built: buildVersionInfo ends in refreshVersion, which prints this
    // text.
    m_versionInfo = m_services.versionCheck().runningVersion();

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("profileScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const AsTheme &theme = AsTheme::light();
    // On the scroll bar alone, not on the whole page (see the login page).
    scroll->viewport()->setAutoFillBackground(false);
    scroll->verticalScrollBar()->setStyleSheet(QStringLiteral("QScrollBar:vertical { width: 10px; background: transparent; margin: 6px 2px; }"
                                         "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 36px; }"
                                         "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                         "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                              .arg(theme.disabled.name()));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(28, 20, 28, 20);
    column->setSpacing(16);
    // The three builders create the labels, fields and rows that the refresh methods use without a
    // null check, so they must run before the connections below.
    column->addWidget(centred(buildProfile()));
    column->addWidget(centred(buildProfileUpdate()));
    column->addWidget(centred(buildVersionInfo()));
    column->addStretch(1);
    scroll->setWidget(content);
    // setWidget turns the background on; the content shows the page behind it.
    content->setAutoFillBackground(false);
    outer->addWidget(scroll);

    // A change of the user redraws the header by itself; the coroutines below never write the new
    // name or picture into it.
    connect(&m_services.users(), &DbUserManager::stateChanged, this, &ProfilePage::refreshUser);
    onLocaleChange(this, [this] {
        refreshUser();
        refreshLanguage();
        refreshVersion();
    });
    // The first check waits a moment after the page opens. With the page as context the timer is
    // dropped if the page goes first.
    QTimer::singleShot(uiDurations.profileVersionCheck, this, [this] { startDetached(checkLatestVersion()); });
}

// --- The three parts ---

QWidget *ProfilePage::buildProfile()
{
    const AsTheme &theme = AsTheme::light();
    auto *header = card(QStringLiteral("profileHeader"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(32, 20, 32, 20);
    row->setSpacing(24);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(8);
    m_name = new QLabel;
    m_name->setObjectName(QStringLiteral("profileName"));
    // The name is the user's own text. As plain text "<b>Ann</b>" appears just as typed; a label
    // left on automatic detection would render it as bold.
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(theme.font(28, 700));
    m_name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_email = new QLabel;
    m_email->setObjectName(QStringLiteral("profileEmail"));
    m_email->setTextFormat(Qt::PlainText);
    m_email->setFont(theme.font(16));
    m_email->setStyleSheet(QStringLiteral("color: %1;").arg(theme.ink.name()));
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_registered = new QLabel;
    m_registered->setObjectName(QStringLiteral("profileRegistered"));
    m_registered->setFont(theme.font(14));
    m_registered->setStyleSheet(QStringLiteral("color: %1;").arg(theme.muted.name()));
    lines->addStretch(1);
    lines->addWidget(m_name);
    lines->addWidget(m_email);
    lines->addWidget(m_registered);
    lines->addStretch(1);
    row->addLayout(lines, 1);
    m_avatar = new AvatarView(150, m_services.imageCache());
    m_avatar->setObjectName(QStringLiteral("profileAvatar"));
    m_avatar->setCursor(Qt::PointingHandCursor);
    // A shortcut for the upload button. The state is tested here as well as in upload(), so a
    // double click during a running upload starts nothing.
    connect(m_avatar, &AvatarView::doubleClicked, this, [this] {
        if (m_avatarStatus == EditorStatus::showing)
            startDetached(upload());
    });
    row->addWidget(m_avatar, 0, Qt::AlignVCenter);
    return header;
}

QWidget *ProfilePage::buildProfileUpdate()
{
    // Builds the five rows. The edit and reset buttons only switch a row to its editing state; the
    // check buttons and Enter start the coroutine that sends the change. Which trailing control is
    // visible is left to the status setters called at the end.
    const AsTheme &theme = AsTheme::light();
    auto *settingsCard = card(QStringLiteral("profileSettings"));
    auto *rows = new QVBoxLayout(settingsCard);
    rows->setContentsMargins(0, 6, 0, 6);
    rows->setSpacing(0);

    // Display name
    m_nameRow = new SettingsRow(QStringLiteral("person"), LOCALE_KEY("user-name"));
    m_nameRow->setObjectName(QStringLiteral("nameRow"));
    m_nameField = rowField(QStringLiteral("nameField"));
    m_nameRow->setField(m_nameField);
    QToolButton *edit = rowButton(QStringLiteral("edit"), QStringLiteral("nameEditButton"));
    QToolButton *check = rowButton(QStringLiteral("check"), QStringLiteral("nameCheckButton"));
    auto *nameSpinner = new Spinner(22, theme.accent);
    nameSpinner->setObjectName(QStringLiteral("nameProgress"));
    // Added in the order of NameTrailing: edit 0, check 1, spinner 2.
    m_nameRow->addTrailing(edit);
    m_nameRow->addTrailing(check);
    m_nameRow->addTrailing(nameSpinner);
    connect(edit, &QToolButton::clicked, this, [this] { setNameStatus(EditorStatus::editing); });
    connect(check, &QToolButton::clicked, this, [this] { startDetached(changeDisplayName()); });
    // Enter counts only while editing, so that it cannot start a second change while the first is
    // on its way and the field is read-only.
    connect(m_nameField, &QLineEdit::returnPressed, this, [this] {
        if (m_nameStatus == EditorStatus::editing)
            startDetached(changeDisplayName());
    });

    // Avatar
    m_avatarRow = new SettingsRow(QStringLiteral("image"), LOCALE_KEY("avatar"));
    m_avatarRow->setObjectName(QStringLiteral("avatarRow"));
    QToolButton *uploadButton = rowButton(QStringLiteral("upload"), QStringLiteral("avatarUploadButton"));
    auto *avatarSpinner = new Spinner(22, theme.accent);
    avatarSpinner->setObjectName(QStringLiteral("avatarProgress"));
    m_avatarRow->addTrailing(uploadButton);
    m_avatarRow->addTrailing(avatarSpinner);
    connect(uploadButton, &QToolButton::clicked, this, [this] { startDetached(upload()); });

    // Password
    m_passwordRow = new SettingsRow(QStringLiteral("lock"), LOCALE_KEY("new-password"));
    m_passwordRow->setObjectName(QStringLiteral("passwordRow"));
    m_passwordField = rowField(QStringLiteral("passwordField"));
    // A password is never shown in the clear.
    m_passwordField->setEchoMode(QLineEdit::Password);
    m_passwordRow->setField(m_passwordField);
    QToolButton *reset = rowButton(QStringLiteral("restart"), QStringLiteral("passwordResetButton"));
    QToolButton *checkPassword = rowButton(QStringLiteral("check"), QStringLiteral("passwordCheckButton"));
    auto *passwordSpinner = new Spinner(22, theme.accent);
    passwordSpinner->setObjectName(QStringLiteral("passwordProgress"));
    // The order of PasswordTrailing, for the same reason as in the name row.
    m_passwordRow->addTrailing(reset);
    m_passwordRow->addTrailing(checkPassword);
    m_passwordRow->addTrailing(passwordSpinner);
    connect(reset, &QToolButton::clicked, this, [this] { setPasswordStatus(EditorStatus::editing); });
    connect(checkPassword, &QToolButton::clicked, this, [this] { startDetached(updatePwd()); });
    connect(m_passwordField, &QLineEdit::returnPressed, this, [this] {
        if (m_passwordStatus == EditorStatus::editing)
            startDetached(updatePwd());
    });

    // Feedback
    auto *feedbackRow = new SettingsRow(QStringLiteral("feedback"), LOCALE_KEY("feedback"));
    feedbackRow->setObjectName(QStringLiteral("feedbackRow"));
    QToolButton *forum = rowButton(QStringLiteral("chevron_right"), QStringLiteral("feedbackButton"));
    feedbackRow->addTrailing(forum);
    connect(forum, &QToolButton::clicked, this, [this] { openExternal(m_services.settings().feedbackForumUrl); });

    // Language: one entry per supported locale.
    auto *languageRow = new SettingsRow(QStringLiteral("language"), LOCALE_KEY("language"));
    languageRow->setObjectName(QStringLiteral("languageRow"));
    auto *segments = new QWidget;
    segments->setObjectName(QStringLiteral("languageSwitch"));
    // The background rule is tied to the object name, so it colours the container alone; the
    // QPushButton rules reach the two language buttons inside it.
    segments->setStyleSheet(QStringLiteral("#languageSwitch { background: %1; border-radius: 16px; }"
                                           "QPushButton { border: none; border-radius: 14px; padding: 5px 16px; color: %2; background: transparent; }"
                                           "QPushButton:checked { background: %3; color: %4; }"
                                           "QPushButton:focus { border: 1px solid %3; }")
                                .arg(theme.chipNeutral.name(), theme.ink.name(), theme.accent.name(), theme.onDark.name()));
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(2, 2, 2, 2);
    segmentRow->setSpacing(0);
    m_zh = new QPushButton(QStringLiteral("中文"));
    m_zh->setObjectName(QStringLiteral("languageZh"));
    m_en = new QPushButton(QStringLiteral("English"));
    m_en->setObjectName(QStringLiteral("languageEn"));
    // A button group is exclusive by default: checking one language unchecks the other, and a
    // click on the checked one does not clear it.
    auto *group = new QButtonGroup(this);
    for (QPushButton *b : {m_zh, m_en}) {
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        group->addButton(b);
        segmentRow->addWidget(b);
    }
    // Every page follows at once: each text is bound to the locale.
    connect(m_zh, &QPushButton::clicked, this, [] { localizations->setLocale(QStringLiteral("zh")); });
    connect(m_en, &QPushButton::clicked, this, [] { localizations->setLocale(QStringLiteral("en")); });
    languageRow->addTrailing(segments);

    const QList<QWidget *> all{m_nameRow, m_avatarRow, m_passwordRow, feedbackRow, languageRow};
    // A divider goes before a row, not after it, and the first has none: five rows get four lines.
    for (int i = 0; i < all.size(); ++i) {
        if (i > 0)
            rows->addWidget(divider());
        rows->addWidget(all.at(i));
    }
    // Only now do the fields and trailing controls exist that the setters switch. These calls
    // bring the rows to their resting state, with the input fields hidden.
    setNameStatus(EditorStatus::showing);
    setAvatarStatus(EditorStatus::showing);
    setPasswordStatus(EditorStatus::showing);
    return settingsCard;
}

// The verify button repeats the check that the constructor schedules. The upgrade button merely
// opens the download address outside the program; it and the "latest" line appear once a newer
// version is known.
QWidget *ProfilePage::buildVersionInfo()
{
    const AsTheme &theme = AsTheme::light();
    auto *versionCard = card(QStringLiteral("profileVersion"));
    auto *row = new QHBoxLayout(versionCard);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    QToolButton *verify = rowButton(QStringLiteral("verified"), QStringLiteral("versionVerifyButton"));
    connect(verify, &QToolButton::clicked, this, [this] { startDetached(checkLatestVersion()); });
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    m_latestLine = new QLabel;
    m_latestLine->setObjectName(QStringLiteral("versionLatest"));
    m_latestLine->setFont(theme.font(15, 500));
    m_latestLine->setStyleSheet(QStringLiteral("color: %1;").arg(theme.accent.name()));
    m_currentLine = new QLabel;
    m_currentLine->setObjectName(QStringLiteral("versionCurrent"));
    m_currentLine->setFont(theme.font(15));
    lines->addWidget(m_latestLine);
    lines->addWidget(m_currentLine);
    m_update = rowButton(QStringLiteral("upgrade"), QStringLiteral("versionUpdateButton"));
    connect(m_update, &QToolButton::clicked, this, [this] { openExternal(m_services.settings().clientDownloadUrl); });
    row->addWidget(verify);
    row->addLayout(lines, 1);
    row->addWidget(m_update);
    // Sets the texts and hides or shows the update controls, so it has to follow the creation of
    // both labels and m_update.
    refreshVersion();
    return versionCard;
}

// --- What the page shows ---

void ProfilePage::refreshUser()
{
    // May be null when nobody is signed in. The texts then become empty, the date falls back to
    // today, and the loop below hides all four header parts, so that the fallback is not seen.
    const std::shared_ptr<User> user = m_services.users().state();
    const QString display = user ? user->displayName.value_or(QString()) : QString();
    m_name->setText(display);
    m_email->setText(user ? user->email.value_or(QString()) : QString());
    const QDate created = user && user->createAt ? user->createAt->toLocalDateTime().date() : QDate::currentDate();
    m_registered->setText(localized("registered-at") + QStringLiteral(": ") + shortDate(created));
    // The casts give the list a single element type; QLabel and AvatarView pointers mixed in
    // braces would not compile.
    for (QWidget *part : {static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_email), static_cast<QWidget *>(m_registered),
                          static_cast<QWidget *>(m_avatar)})
        part->setVisible(bool(user));
    if (user) {
        m_avatar->setPlaceholder(display);
        // A missing address and an empty one are treated alike: both lead to the default avatar.
        const QString url = user->profileImageUrl && !user->profileImageUrl->isEmpty() ? *user->profileImageUrl
                                                                                        : DbUserManager::defaultAvatarUrl();
        m_avatar->setImageUrl(QUrl(url));
    }
    m_avatar->setToolTip(localized("double-tap-to-edit"));
    // The field starts from the current name; typing is not undone meanwhile.
    if (m_nameStatus == EditorStatus::showing)
        m_nameField->setText(display);
    m_passwordField->setPlaceholderText(localized("letter-number"));
}

void ProfilePage::refreshLanguage()
{
    // Calls setChecked and not click(): the locale handlers listen to clicked, which setChecked
    // does not emit, so a redraw after a change of locale does not set the locale again.
    const QString current = localizations.isSet() ? localizations->locale() : QStringLiteral("zh");
    m_zh->setChecked(current == QLatin1String("zh"));
    m_en->setChecked(current == QLatin1String("en"));
}

void ProfilePage::refreshVersion()
{
    // The "latest" line and the upgrade button are shown and hidden together by m_upToDate.
    // m_latest is filled in by checkLatestVersion before it clears that flag.
    m_latestLine->setVisible(!m_upToDate);
    m_latestLine->setText(localized("latest") + QStringLiteral(": ") + m_latest);
    m_currentLine->setText(localized("current") + QStringLiteral(": ") + m_versionInfo);
    m_update->setVisible(!m_upToDate);
    m_update->setToolTip(localized("app-upgrade"));
}

// Turns the state into controls. Showing hides the field and offers edit; editing shows it with
// the check button; uploading keeps it visible but read-only beside the spinner.
void ProfilePage::setNameStatus(EditorStatus status)
{
    m_nameStatus = status;
    m_nameRow->showField(status != EditorStatus::showing);
    m_nameField->setReadOnly(status == EditorStatus::uploading);
    m_nameRow->showTrailing(status == EditorStatus::showing ? nameEdit : status == EditorStatus::editing ? nameCheck : nameProgress);
    // Starts from the stored name each time editing begins, so text left over from an abandoned or
    // refused change does not return. The text is selected, and typing replaces it.
    if (status == EditorStatus::editing) {
        const std::shared_ptr<User> user = m_services.users().state();
        m_nameField->setText(user ? user->displayName.value_or(QString()) : QString());
        m_nameField->setFocus();
        m_nameField->selectAll();
    }
}

// The avatar row has no input field, so there is no editing look: anything other than showing
// displays the spinner.
void ProfilePage::setAvatarStatus(EditorStatus status)
{
    m_avatarStatus = status;
    m_avatarRow->showTrailing(status == EditorStatus::showing ? avatarUpload : avatarProgress);
}

// Works as setNameStatus does, except that nothing is filled in: there is no stored password to
// start from, and updatePwd empties the field when it is done.
void ProfilePage::setPasswordStatus(EditorStatus status)
{
    m_passwordStatus = status;
    m_passwordRow->showField(status != EditorStatus::showing);
    m_passwordField->setReadOnly(status == EditorStatus::uploading);
    m_passwordRow->showTrailing(status == EditorStatus::showing   ? passwordReset
                                : status == EditorStatus::editing ? passwordCheck
                                                                  : passwordProgress);
    if (status == EditorStatus::editing)
        m_passwordField->setFocus();
}

void ProfilePage::showFixedSnack(const QString &text)
{
    SnackBarOptions options;
    options.duration = uiDurations.snackBar;
    SnackBar::show(this, text, options);
}

// A failure to open the address is only logged; the user gets no message.
void ProfilePage::openExternal(const QUrl &url)
{
    if (!QDesktopServices::openUrl(url))
        logger->w(QStringLiteral("Could not launch ") + url.toString());
}

// --- The changes ---

QCoro::Task<> ProfilePage::changeDisplayName()
{
    // The page can be deleted while the request runs. After the co_await this pointer is tested
    // first, and members are reached through it.
    QPointer<ProfilePage> self(this);
    m_nameField->clearFocus();
    const QString name = m_nameField->text().trimmed();
    const std::shared_ptr<User> user = m_services.users().state();
    const QString current = user ? user->displayName.value_or(QString()) : QString();
    // An empty name, the same name, or no user: nothing is sent and the row closes. Since the name
    // is trimmed, " Ann " counts as unchanged for a user called "Ann".
    if (name.isEmpty() || name == current || !user) {
        setNameStatus(EditorStatus::showing);
        showFixedSnack(QStringLiteral("用户名没有改变。"));
        co_return;
    }
    setNameStatus(EditorStatus::uploading);
    // Shared with the callback by pointer and not by reference, so the flag stays valid whichever
    // of the coroutine and the callback lives longer. A refusal shows up here, not as an
    // exception.
    auto failed = std::make_shared<bool>(false);
    QCoro::Task<> updated = m_services.users().updateState(name, std::nullopt, {}, [failed] { *failed = true; });
    co_await std::move(updated);
    if (!self)
        co_return;
    // Back to showing either way; a refusal says so.
    self->setNameStatus(EditorStatus::showing);
    if (*failed)
        SnackBar::show(self, localized("failed-on-update"));
}

// Sends the new password and closes the row. Errors arrive as exceptions; they are noted in a
// flag, so that the check for a deleted page and the return to showing are written once for both
// outcomes.
QCoro::Task<> ProfilePage::updatePwd()
{
    QPointer<ProfilePage> self(this);
    m_passwordField->clearFocus();
    const QString password = m_passwordField->text().trimmed();
    // Tested after trimming, so a field holding only spaces counts as no change and is emptied.
    if (password.isEmpty()) {
        m_passwordField->clear();
        setPasswordStatus(EditorStatus::showing);
        showFixedSnack(QStringLiteral("密码没有改变。"));
        co_return;
    }
    setPasswordStatus(EditorStatus::uploading);
    bool failed = false;
    try {
        QCoro::Task<> changed = m_services.profileEditor().updatePassword(password);
        co_await std::move(changed);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on updatePwd"), e);
        failed = true;
    }
    if (!self)
        co_return;
    // Emptied on success and on failure alike: the password does not stay in the field, and after
    // an error it has to be typed again.
    self->m_passwordField->clear();
    self->setPasswordStatus(EditorStatus::showing);
    if (failed)
        SnackBar::show(self, localized("failed-on-update"));
}

// Picks, checks and sends a new avatar. The checks run from cheap to costly: size, format, full
// decoding. Up to the point where the state becomes uploading, leaving early needs no clean-up,
// because the row is still in its resting state.
QCoro::Task<> ProfilePage::upload()
{
    QPointer<ProfilePage> self(this);
    if (m_avatarStatus != EditorStatus::showing)
        co_return;
    // The dialog runs its own event loop, so the page may have been deleted when it returns; hence
    // the test of self before anything else is used. An unset picker counts as a cancelled one.
    const QString path = m_pickFile ? m_pickFile(this) : QString();
    if (!self || path.isEmpty())
        co_return;
    // Refused before anything is sent: not a picture we can read, or too large.
    const QFileInfo info(path);
    if (info.size() > kAvatarLimit) {
        SnackBar::show(this, localized("avatar-too-large"));
        co_return;
    }
    QImageReader reader(path);
    // The content decides, not the file name: a PNG saved as photo.jpg is read as "png", and a
    // text file renamed to .png is refused.
    reader.setDecideFormatFromContent(true);
    // Asked before read(), since a reader whose image has already been read may report an empty
    // format. An unreadable or missing file gives an empty one too, and that is not in the list.
    const QString format = QString::fromLatin1(reader.format()).toLower();
    static const QStringList accepted{QStringLiteral("png"), QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("gif"),
                                      QStringLiteral("webp")};
    // A matching header is not enough: read() decodes the picture, and a damaged or cut-off file
    // that yields no image is refused.
    if (!accepted.contains(format) || reader.read().isNull()) {
        SnackBar::show(this, localized("avatar-not-image"));
        co_return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        SnackBar::show(this, localized("avatar-not-image"));
        co_return;
    }
    setAvatarStatus(EditorStatus::uploading);
    // The whole file goes into memory, which the size check above keeps to about 5 MiB. The
    // original bytes are sent, not the decoded picture, along with the format found in the
    // content.
    const QByteArray bytes = file.readAll();
    bool failed = false;
    try {
        QCoro::Task<QString> uploaded = m_services.profileEditor().uploadAvatar(path, bytes, format);
        co_await std::move(uploaded);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on upload"), e);
        failed = true;
    }
    // From here on only self is used. If the page is gone, the upload has still run to its end,
    // but there is no row to reset and nowhere to show a message.
    if (!self)
        co_return;
    self->setAvatarStatus(EditorStatus::showing);
    if (failed)
        SnackBar::show(self, localized("failed-on-update"));
}

// Serves both the timer in the constructor and the verify button. A failure is logged and leaves
// the page as it was, with no message to the user.
QCoro::Task<> ProfilePage::checkLatestVersion()
{
    QPointer<ProfilePage> self(this);
    try {
        QCoro::Task<std::optional<VersionCheck::Latest>> asked = m_services.versionCheck().newerVersion();
        const std::optional<VersionCheck::Latest> latest = co_await std::move(asked);
        // An empty result means there is nothing newer to announce, so the version lines stay as
        // they are. The page is tested here too, before its members are written.
        if (!latest || !self)
            co_return;
        self->m_upToDate = false;
        self->m_latest = latest->version;
        self->refreshVersion();
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on checkLatestVersion"), e);
    }
}

} // namespace varnok::ui
