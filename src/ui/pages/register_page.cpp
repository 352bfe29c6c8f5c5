/*
 * Builds a form for an e-mail and a password and turns a press of its button, or a submit from the
 * password field, into a sign-up request. onRegisterPressed validates the fields and hands the
 * result to the inherited submit(), which this page serves through its overrides. doRegister
 * awaits the session's signUp and reports the outcome through one of two callbacks, without
 * touching the widgets itself.
 */
#include "pages/register_page.h"

#include "app/localizations.h"
#include "components/account_fields.h"
#include "components/auth_sheet.h"
#include "session_lifecycle.h"
#include "services/backend/supabase_client.h"
#include "utilities/formatter.h"
#include "utilities/logger.h"
#include "widgets/buttons.h"
#include "widgets/text_field.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace varnok::ui {

RegisterPage::RegisterPage(Credentials &credentials, SessionLifecycle &session, QWidget *parent)
    : AccountRequestPage({LOCALE_KEY("register-ongoing"), LOCALE_KEY("register-failed"), LOCALE_KEY("register-success")},
                         credentials, session, parent)
{
    setObjectName(QStringLiteral("registerPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *sheet = new AuthSheet(LOCALE_KEY("welcome"), QStringLiteral("assets/images/welcome.png"));
    layout->addWidget(sheet);
    connect(sheet, &AuthSheet::backRequested, this, &RegisterPage::leave);

    m_email = AccountFields::email(QStringLiteral("registerEmail"));
    m_password = AccountFields::password(QStringLiteral("registerPassword"));
    // The eye flips the current state: m_passwordHidden starts as true, so the first click passes
    // false and the password becomes readable.
    connect(m_password, &TextField::eyeClicked, this, [this] { setPasswordHidden(!m_passwordHidden); });
    connect(m_password, &TextField::submitted, this, &RegisterPage::onRegisterPressed);
    m_button = Buttons::filled(QString());
    m_button->setObjectName(QStringLiteral("registerButton"));
    connect(m_button, &QPushButton::clicked, this, &RegisterPage::onRegisterPressed);

    sheet->formLayout()->addWidget(m_email);
    sheet->formLayout()->addWidget(m_password);
    sheet->formLayout()->addSpacing(8);
    sheet->formLayout()->addWidget(m_button);

    onLocaleChange(this, [this] {
        m_email->setCaption(localized("register-by-email"));
        m_password->setCaption(localized("set-password"));
        m_button->setText(localized("register"));
    });
}

void RegisterPage::setPasswordHidden(bool hidden)
{
    m_passwordHidden = hidden;
    m_password->setPasswordMode(hidden);
}

// Trimmed in the same way as in doRegister, so both use the same address even when spaces were
// pasted around it.
QString RegisterPage::requestEmail() const
{
    return m_email->text().trimmed();
}

void RegisterPage::setFieldsEnabled(bool enabled)
{
    m_email->setFieldEnabled(enabled);
    m_password->setFieldEnabled(enabled);
}

void RegisterPage::onRegisterPressed()
{
    // Both fields are validated before the results are combined. As a single && expression, a bad
    // e-mail would skip the check of the password.
    const bool emailOk = m_email->validate();
    const bool passwordOk = m_password->validate();
    submit(emailOk && passwordOk);
}

QCoro::Task<> RegisterPage::doRegister(FailHandler onFail, std::function<void()> onSuccess)
{
    const QString email = m_email->text().trimmed();
    // Unlike the e-mail, the password is not trimmed: spaces at its ends are part of it.
    const QString password = m_password->text();
    bool succeeded = false;
    QString error;
    // An answer without a user throws nothing, so it keeps this value and an empty error. Only an
    // exception that isServiceUnreachable recognises changes it.
    Failure failure = Failure::refused;
    try {
        const BackendCall call = BackendCall::upToOnNetworkErrors(2);
        QCoro::Task<AuthResponse> asked = session().signUp(email, password, call);
        const AuthResponse answer = co_await std::move(asked);
        succeeded = answer.user.has_value();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
        if (isServiceUnreachable(e))
            failure = Failure::unreachable;
    }
    // The callbacks run outside the try block, so an exception from onSuccess is not mistaken for
    // a failed sign-up and does not lead to onFail as well.
    if (succeeded) {
        logger->i(QStringLiteral("Signed up succeeded as ") + maskEmail(email));
        onSuccess();
    } else {
        if (error.isEmpty())
            logger->e(QStringLiteral("Signed up failed as ") + maskEmail(email));
        else
            logger->e(QStringLiteral("Signed up failed as ") + maskEmail(email), error);
        onFail(failure);
    }
}

} // namespace varnok::ui
