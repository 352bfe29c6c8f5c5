#pragma once

#include "components/account_request_page.h"

class QPushButton;

namespace varnok::ui {

class TextField;

// Creates a new account with e-mail and password.
class RegisterPage : public AccountRequestPage {
    Q_OBJECT
public:
    RegisterPage(Credentials &credentials, SessionLifecycle &session, QWidget *parent = nullptr);

    // Signs up with the fields' contents; calls exactly one of the callbacks.
    QCoro::Task<> doRegister(FailHandler onFail, std::function<void()> onSuccess);

protected:
    QString requestEmail() const override;
    void setFieldsEnabled(bool enabled) override;
    QCoro::Task<> request(FailHandler onFail, std::function<void()> onSuccess) override
    {
        return doRegister(onFail, onSuccess);
    }

private:
    void onRegisterPressed();
    void setPasswordHidden(bool hidden);

    TextField *m_email;
    TextField *m_password;
    QPushButton *m_button;
    bool m_passwordHidden = true;
};

} // namespace varnok::ui
