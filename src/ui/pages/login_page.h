#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;

namespace varnok {
class AppServices;
class Credentials;
}

namespace varnok::ui {

class CheckBox;
class TextField;

// Sign-in with e-mail and password; remembers both when asked and then signs
// in by itself the next time it opens.
class LoginPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginPage(AppServices &services, QWidget *parent = nullptr);

    // Signs in with the fields' contents; calls exactly one of the callbacks.
    QCoro::Task<> loginAction(std::function<void(bool)> onFail, std::function<void()> onSuccess);
    bool validateForm();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QPushButton *buildButton();
    void restoreRemembered();
    void onLoginPressed();
    void startLogin();
    void onEmailChanged(const QString &text);
    void setPasswordHidden(bool hidden);
    void applySizes();

    AppServices &m_services;
    Credentials &m_credentials;
    QWidget *m_leftPane;
    QScrollArea *m_scroll;
    QWidget *m_card;
    QWidget *m_form;
    QLabel *m_title;
    TextField *m_email;
    TextField *m_password;
    CheckBox *m_remember;
    QPushButton *m_loginButton;
    bool m_passwordHidden = true;
    bool m_rememberMe = true;
};

} // namespace varnok::ui
