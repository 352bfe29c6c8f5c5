#pragma once

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class TextField;

// Asks the backend to send a password-reset link to an e-mail address.
class ResetPage : public QWidget {
    Q_OBJECT
public:
    explicit ResetPage(QWidget *parent = nullptr);

    // Checks the address and requests the reset e-mail; calls exactly one of the callbacks.
    QCoro::Task<> doReset(std::function<void()> onFail, std::function<void()> onSuccess);
    bool isOngoing() const { return m_ongoing; }

private:
    void onSubmitPressed();
    QCoro::Task<> runReset();
    void setOngoing(bool ongoing);
    void leave();

    TextField *m_email;
    QLabel *m_note;
    QPushButton *m_button;
    bool m_ongoing = false;
};
