#pragma once

#include "components/account_request_page.h"

class QLabel;
class QPushButton;

namespace varnok::ui {

class TextField;

// Asks the backend to send a password-reset link to an e-mail address.
class ResetPage : public AccountRequestPage {
    Q_OBJECT
public:
    ResetPage(Credentials &credentials, SessionLifecycle &session, QWidget *parent = nullptr);

    // Checks the address and requests the reset e-mail; calls exactly one of the callbacks.
    QCoro::Task<> doReset(FailHandler onFail, std::function<void()> onSuccess);

protected:
    QString requestEmail() const override;
    void setFieldsEnabled(bool enabled) override;
    QCoro::Task<> request(FailHandler onFail, std::function<void()> onSuccess) override
    {
        return doReset(onFail, onSuccess);
    }

private:
    TextField *m_email;
    QLabel *m_note;
    QPushButton *m_button;
};

} // namespace varnok::ui
