#pragma once

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QPushButton;
class TextField;

// Creates a new account with e-mail and password.
class RegisterPage : public QWidget {
    Q_OBJECT
public:
    explicit RegisterPage(QWidget *parent = nullptr);

    // Signs up with the fields' contents; calls exactly one of the callbacks.
    QCoro::Task<> doRegister(std::function<void()> onFail, std::function<void()> onSuccess);
    bool isOngoing() const { return m_ongoing; }

private:
    void onRegisterPressed();
    QCoro::Task<> runRegister();
    void setOngoing(bool ongoing);
    void setPasswordHidden(bool hidden);
    void leave();

    TextField *m_email;
    TextField *m_password;
    QPushButton *m_button;
    bool m_ongoing = false;
    bool m_passwordHidden = true;
};
