#pragma once

#include "services/backend/auth_session.h"
#include "services/backend/backend_call.h"
#include "services/backend/supabase_client.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <optional>

namespace varnok {

class Credentials;
class DbServerManager;
class EventBus;
class TsService;

// The account's session from the client's side, whatever page is shown: it
// signs in, registers and asks for reset mails, announces a sign-in or a kept
// session to the state holders (once each), signs out, and tears down at
// window close. A signed-out or closing client keeps no tunnels, drives or
// portal channels of the account that left.
class SessionLifecycle : public QObject {
    Q_OBJECT
public:
    // The drives are the operating-system layer's (the global platform).
    SessionLifecycle(EventBus &bus, SupabaseClient &backend, Credentials &credentials, DbServerManager &servers,
                     TsService &overlay, QObject *parent = nullptr);

    std::optional<AuthUser> currentUser() const { return m_backend.currentUser(); }
    std::optional<AuthSession> currentSession() const { return m_backend.currentSession(); }

    // Signs in; a user in the answer is announced (LoginSucceededEvent). Throws what the backend threw.
    QCoro::Task<AuthResponse> signIn(QString email, QString password, BackendCall call);
    QCoro::Task<AuthResponse> signUp(QString email, QString password, BackendCall call);
    // Whether an account uses the address ("email_been").
    QCoro::Task<bool> isEmailRegistered(QString email, BackendCall call);
    QCoro::Task<> sendPasswordReset(QString email, BackendCall call);

    // The home page's start: announces the signed-in user unless this sign-in was announced already.
    void announceSignedIn();
    // A kept session at "/login": announced as recovered (AuthRecoveredEvent), once.
    bool restoreKeptSession();

    // Logout: the account's tunnels, drives and portal channels end at once,
    // the login page is told not to sign in by itself, the backend is told
    // without waiting (a failure logs "err on signOut"), then signedOut.
    void signOut();
    // Window close: the same clean-up, plus the realtime channels; never blocks long.
    void teardown();

signals:
    // The backend's auth-state changes, as they come.
    void authStateChanged(varnok::AuthChangeEvent event, std::optional<varnok::AuthSession> session);
    // A sign-in or a kept session announced to the holders (once each).
    void signedIn(const varnok::AuthUser &user);
    // The user signed out (not at window close): the screens go back to the login page.
    void signedOut();

private:
    void announce(const AuthUser &user, bool recovered);
    void endAccountWork();

    EventBus &m_bus;
    SupabaseClient &m_backend;
    Credentials &m_credentials;
    DbServerManager &m_servers;
    TsService &m_overlay;
    // The backend user whose sign-in the holders have heard of.
    QString m_announcedUserId;
    bool m_tornDown = false;
};

} // namespace varnok
