#include "components/account_request_page.h"

#include "app/localizations.h"
#include "app/router.h"
#include "models/credentials.h"
#include "utilities/async.h"
#include "widgets/modal_layer.h"
#include "widgets/overlays.h"
#include "widgets/snack_bar.h"

#include <QPointer>

namespace varnok::ui {

AccountRequestPage::AccountRequestPage(Texts texts, Credentials &credentials, SessionLifecycle &session, QWidget *parent)
    : QWidget(parent), m_texts(std::move(texts)), m_credentials(credentials), m_session(session)
{
}

void AccountRequestPage::setOngoing(bool ongoing)
{
    m_ongoing = ongoing;
    setFieldsEnabled(!ongoing);
}

void AccountRequestPage::leave()
{
    if (Router *router = Router::of(this); router && !router->pop())
        router->go(QStringLiteral("/login"));
}

void AccountRequestPage::submit(bool formValid)
{
    if (formValid)
        startDetached(run());
}

QCoro::Task<> AccountRequestPage::run()
{
    QPointer<AccountRequestPage> self(this);
    QPointer<ModalLayer> overlay = Overlays::showOverlay(this, localized(m_texts.ongoing));
    setOngoing(true);
    const QString email = requestEmail();
    const Texts texts = m_texts;
    const FailHandler onFail = [self, texts](Failure failure) {
        if (!self)
            return;
        SnackBar::show(self, localized(failure == Failure::unreachable ? LOCALE_KEY("service-unreachable") : texts.failed));
        self->setOngoing(false);
    };
    const std::function<void()> onSuccess = [self, email, texts, credentials = &m_credentials] {
        // The login page prefills this address when it opens next.
        credentials->rememberUserEmail(email);
        if (!self)
            return;
        SnackBar *bar = SnackBar::show(self, localized(texts.succeeded));
        // Back to the login page only once the message has been read.
        connect(bar, &SnackBar::closed, self, [self] {
            if (self)
                self->leave();
        });
    };
    co_await request(onFail, onSuccess);
    // The overlay blocks the whole window, so it closes even if the page is gone.
    if (overlay)
        overlay->dismiss();
}

} // namespace varnok::ui
