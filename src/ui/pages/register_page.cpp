#include "pages/register_page.h"

#include "app/localizations.h"
#include "app/router.h"
#include "components/auth_sheet.h"
#include "globals.h"
#include "services/backend/supabase_client.h"
#include "services/boxes/key_value_box.h"
#include "utilities/async.h"
#include "utilities/formatter.h"
#include "utilities/logger.h"
#include "utilities/validators.h"
#include "widgets/buttons.h"
#include "widgets/modal_layer.h"
#include "widgets/overlays.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

RegisterPage::RegisterPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("registerPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *sheet = new AuthSheet(LOCALE_KEY("welcome"), QStringLiteral("assets/images/welcome.png"));
    layout->addWidget(sheet);
    connect(sheet, &AuthSheet::backRequested, this, &RegisterPage::leave);

    m_email = new TextField;
    m_email->setObjectName(QStringLiteral("registerEmail"));
    m_email->setLeadingIcon(QStringLiteral("mail"));
    m_email->edit()->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    m_email->setValidator([](const QString &v) { return Validators::emailValidator(v); });
    m_password = new TextField;
    m_password->setObjectName(QStringLiteral("registerPassword"));
    m_password->setLeadingIcon(QStringLiteral("lock"));
    m_password->setPasswordMode(true);
    m_password->setValidator([](const QString &v) -> std::optional<QString> {
        if (v.isEmpty())
            return QStringLiteral("请输入密码");
        return std::nullopt;
    });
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

void RegisterPage::setOngoing(bool ongoing)
{
    m_ongoing = ongoing;
    m_email->setFieldEnabled(!ongoing);
    m_password->setFieldEnabled(!ongoing);
}

void RegisterPage::leave()
{
    if (Router *router = Router::of(this); router && !router->pop())
        router->go(QStringLiteral("/login"));
}

void RegisterPage::onRegisterPressed()
{
    const bool emailOk = m_email->validate();
    const bool passwordOk = m_password->validate();
    if (emailOk && passwordOk)
        startDetached(runRegister());
}

QCoro::Task<> RegisterPage::runRegister()
{
    QPointer<RegisterPage> self(this);
    QPointer<ModalLayer> overlay = Overlays::showOverlay(this, localized("register-ongoing"));
    setOngoing(true);
    const QString email = m_email->text().trimmed();
    auto onFail = [self] {
        if (!self)
            return;
        SnackBar::show(self, localized("register-failed"));
        self->setOngoing(false);
    };
    auto onSuccess = [self, email] {
        safeBox->write(QStringLiteral("user_email"), email);
        if (!self)
            return;
        SnackBar *bar = SnackBar::show(self, localized("register-success"));
        // Back to the login page only once the message has been read.
        connect(bar, &SnackBar::closed, self, [self] {
            if (self)
                self->leave();
        });
    };
    co_await doRegister(onFail, onSuccess);
    // The overlay blocks the whole window, so it closes even if the page is gone.
    if (overlay)
        overlay->dismiss();
}

QCoro::Task<> RegisterPage::doRegister(std::function<void()> onFail, std::function<void()> onSuccess)
{
    const QString email = m_email->text().trimmed();
    const QString password = m_password->text();
    bool succeeded = false;
    QString error;
    try {
        const BackendCall call = BackendCall::upToOnNetworkErrors(2);
        const AuthResponse answer = co_await supabase->signUp(email, password, call);
        succeeded = answer.user.has_value();
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (succeeded) {
        logger->i(QStringLiteral("Signed up succeeded as ") + maskEmail(email));
        onSuccess();
    } else {
        if (error.isEmpty())
            logger->e(QStringLiteral("Signed up failed as ") + maskEmail(email));
        else
            logger->e(QStringLiteral("Signed up failed as ") + maskEmail(email), error);
        onFail();
    }
}
