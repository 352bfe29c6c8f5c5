#pragma once

#include <QCoroTask>
#include <QWidget>

#include <functional>

namespace varnok {
class Credentials;
class SessionLifecycle;
}

namespace varnok::ui {

// What the registration and reset pages share: one request with the progress
// overlay, a message with the outcome, the e-mail remembered for the login
// page after success, and the way back once the success message has closed.
class AccountRequestPage : public QWidget {
    Q_OBJECT
public:
    bool isOngoing() const { return m_ongoing; }

    // Why a request failed: refused by the service, or the service not reached.
    enum class Failure { refused, unreachable };
    using FailHandler = std::function<void(Failure)>;

protected:
    struct Texts {
        QString ongoing;   // localisation keys
        QString failed;
        QString succeeded;
    };
    AccountRequestPage(Texts texts, Credentials &credentials, SessionLifecycle &session, QWidget *parent);
    // The account requests go through the session.
    SessionLifecycle &session() const { return m_session; }

    // The trimmed address the request is for.
    virtual QString requestEmail() const = 0;
    virtual void setFieldsEnabled(bool enabled) = 0;
    // Runs the request and calls exactly one of the callbacks.
    virtual QCoro::Task<> request(FailHandler onFail, std::function<void()> onSuccess) = 0;

    // Starts the request unless the form is invalid.
    void submit(bool formValid);
    void leave();

private:
    QCoro::Task<> run();
    void setOngoing(bool ongoing);

    Texts m_texts;
    Credentials &m_credentials;
    SessionLifecycle &m_session;
    bool m_ongoing = false;
};

} // namespace varnok::ui
