/*
 * Collects an e-mail address and has the session request a reset message for it. The base class
 * drives the attempt: Enter and the button call its submit with the result of the validation, and
 * it reaches doReset through the request override. doReset makes two calls in turn, a look-up of
 * the address and then the sending, and reports through its callbacks.
 */
#include "pages/password_reset_page.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "components/account_fields.h"
#include "components/auth_sheet.h"
#include "session_lifecycle.h"
#include "services/backend/supabase_client.h"
#include "utilities/formatter.h"
#include "utilities/logger.h"
#include "widgets/buttons.h"
#include "widgets/text_field.h"

#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QVBoxLayout>

namespace varnok::ui {

ResetPage::ResetPage(Credentials &credentials, SessionLifecycle &session, QWidget *parent)
    : AccountRequestPage({LOCALE_KEY("ongoing"), LOCALE_KEY("network-error"), LOCALE_KEY("submit-success")}, credentials,
                         session, parent)
{
    setObjectName(QStringLiteral("resetPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *sheet = new AuthSheet(LOCALE_KEY("forgot-password"), QStringLiteral("assets/images/forget_password.png"));
    layout->addWidget(sheet);
    // leave comes from the base class, as submit does; this page adds only its fields and the
    // request itself.
    connect(sheet, &AuthSheet::backRequested, this, &ResetPage::leave);

    m_email = AccountFields::email(QStringLiteral("resetEmail"));
    connect(m_email, &TextField::submitted, this, [this] { submit(m_email->validate()); });
    m_note = new QLabel;
    m_note->setObjectName(QStringLiteral("resetNote"));
    m_note->setWordWrap(true);
    m_note->setFont(AsTheme::light().font(13));
    m_note->setStyleSheet(QStringLiteral("color: #8A939E;"));
    m_button = Buttons::filled(QString());
    m_button->setObjectName(QStringLiteral("submitButton"));
    connect(m_button, &QPushButton::clicked, this, [this] { submit(m_email->validate()); });

    sheet->formLayout()->addWidget(m_email);
    sheet->formLayout()->addWidget(m_note);
    sheet->formLayout()->addSpacing(8);
    sheet->formLayout()->addWidget(m_button);

    onLocaleChange(this, [this] {
        m_email->setCaption(localized("input-email"));
        m_note->setText(localized("reset-link-sent-by-email"));
        m_button->setText(localized("submit"));
    });
}

// Trimmed just as in doReset, so that the base class and the request see the same address.
QString ResetPage::requestEmail() const
{
    return m_email->text().trimmed();
}

void ResetPage::setFieldsEnabled(bool enabled)
{
    m_email->setFieldEnabled(enabled);
}

QCoro::Task<> ResetPage::doReset(FailHandler onFail, std::function<void()> onSuccess)
{
    // Read before the first co_await, as the page and its field may be gone afterwards. The log
    // lines use the masked form.
    const QString email = m_email->text().trimmed();
    const QString masked = maskEmail(email);
    // The request goes on when the page goes (the window closed): it reaches
    // the session through this, never through the page.
    const QPointer<SessionLifecycle> lifecycle(&session());
    bool registered = false;
    try {
        const BackendCall call = BackendCall::upTo(3);
        QCoro::Task<bool> asked = lifecycle->isEmailRegistered(email, call);
        registered = co_await std::move(asked);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on email_been"), e);
        // A failed look-up ends the attempt before anything is sent; the kind of failure separates
        // a lost connection from a refusal.
        onFail(isServiceUnreachable(e) ? Failure::unreachable : Failure::refused);
        co_return;
    }
    // An unknown address still gets the request: the backend answers alike
    // for any address, and the page tells nothing about which exist.
    if (!registered)
        logger->e(QStringLiteral("Password reset failed as ") + masked);
    // The session may have been destroyed while the look-up ran. Then there is nothing to send
    // through, and neither callback runs.
    if (!lifecycle)
        co_return;
    try {
        const BackendCall call = BackendCall::upTo(3);
        QCoro::Task<> sent = lifecycle->sendPasswordReset(email, call);
        co_await std::move(sent);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on resetPasswordForEmail"), e);
        onFail(isServiceUnreachable(e) ? Failure::unreachable : Failure::refused);
        co_return;
    }
    // Only the log depends on registered; the page hears the same success for a known and an
    // unknown address.
    if (registered)
        logger->i(QStringLiteral("Password reset succeeded as ") + masked);
    onSuccess();
}

} // namespace varnok::ui
