/*
 * Turns backend sign-ins and kept sessions into events on the bus, and ends the account's work
 * when the user leaves. Announcing remembers the user's id, which the home page start and the
 * session restore compare with theirs to avoid a second announcement. Sign-out and window close
 * share one clean-up; sign-out also clears the remembered id, so the same user can be announced
 * again later.
 */
#include "session_lifecycle.h"
#include "globals.h"

#include "models/credentials.h"
#include "models/db_server_manager.h"
#include "platform/drive_mapper.h"
#include "platform/platform.h"
#include "services/events.h"
#include "services/local_db/server.h"
#include "services/ts_service.h"
#include "utilities/async.h"
#include "utilities/http_in_flight.h"
#include "utilities/logger.h"

#include <QJsonObject>

namespace varnok {

namespace {

// Runs detached, with no caller to catch what it throws, so a standard exception ends in the log.
// The backend must outlive the task, which holds only a pointer to it.
QCoro::Task<> signOutQuietly(SupabaseClient *backend)
{
    try {
        QCoro::Task<> out = backend->signOut();
        co_await std::move(out);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on signOut"), e);
    }
}

} // namespace

SessionLifecycle::SessionLifecycle(EventBus &bus, SupabaseClient &backend, Credentials &credentials, DbServerManager &servers,
                                   TsService &overlay, QObject *parent)
    : QObject(parent), m_bus(bus), m_backend(backend), m_credentials(credentials), m_servers(servers), m_overlay(overlay)
{
    connect(&m_backend, &SupabaseClient::authStateChanged, this, &SessionLifecycle::authStateChanged);
}

QCoro::Task<AuthResponse> SessionLifecycle::signIn(QString email, QString password, BackendCall call)
{
    // This object may be destroyed while the request is under way. The guarded pointer tells so
    // afterwards, and the local reference reaches the backend without going through a member.
    QPointer<SessionLifecycle> self(this);
    SupabaseClient &backend = m_backend;
    QCoro::Task<AuthResponse> asked = backend.signInWithPassword(email, password, call);
    const AuthResponse answer = co_await std::move(asked);
    // The answer's user serves only when the backend holds no current one. The remembered id is
    // not compared here, so a repeated sign-in by the same user is announced again.
    if (self && answer.user)
        announce(backend.currentUser().value_or(*answer.user), false);
    co_return answer;
}

QCoro::Task<AuthResponse> SessionLifecycle::signUp(QString email, QString password, BackendCall call)
{
    return m_backend.signUp(std::move(email), std::move(password), call);
}

QCoro::Task<bool> SessionLifecycle::isEmailRegistered(QString email, BackendCall call)
{
    const QJsonObject arguments{{QStringLiteral("input_email"), email}};
    QCoro::Task<QJsonValue> asked = m_backend.rpc(QStringLiteral("email_been"), arguments, call);
    const QJsonValue answer = co_await std::move(asked);
    // Anything but a JSON true, such as null or the text "true", counts as not registered.
    co_return answer.isBool() && answer.toBool();
}

QCoro::Task<> SessionLifecycle::sendPasswordReset(QString email, BackendCall call)
{
    return m_backend.resetPasswordForEmail(std::move(email), call);
}

void SessionLifecycle::announce(const AuthUser &user, bool recovered)
{
    // Stored before the event fires, so a handler that calls announceSignedIn during it finds this
    // user already announced.
    m_announcedUserId = user.id;
    m_tornDown = false;
    if (recovered)
        m_bus.fire(AuthRecoveredEvent{user});
    else
        m_bus.fire(LoginSucceededEvent{user});
    emit signedIn(user);
}

void SessionLifecycle::announceSignedIn()
{
    const std::optional<AuthUser> user = m_backend.currentUser();
    if (!user) {
        logger->w(QStringLiteral("home page opened without a signed-in user"));
        return;
    }
    if (user->id == m_announcedUserId)
        return;
    announce(*user, false);
}

bool SessionLifecycle::restoreKeptSession()
{
    const std::optional<AuthSession> session = m_backend.currentSession();
    if (!session)
        return false;
    if (session->user.id != m_announcedUserId) {
        logger->i(QStringLiteral("login succeeded with persistence sesion on ") + session->user.id);
        announce(session->user, true);
    }
    // True means that a session exists, even when it had been announced before.
    return true;
}

void SessionLifecycle::endAccountWork()
{
    // Portal calls of the account still under way (a transfer, a listing) end with it.
    QStringList portals;
    for (const auto &server : m_servers.state())
        if (server->portalHttp)
            portals << *server->portalHttp;
    // The addresses are gathered before endSessions runs, so nothing it does to the server list
    // can change which exchanges are cancelled.
    cancelHttpExchangesTo(portals);
    m_servers.endSessions();
    // The flag stands for an agent taken as ready; one still starting is left to endAgents, which
    // therefore runs unconditionally.
    if (m_overlay.tsStarted())
        m_overlay.stopTs();
    // The agents this process started; quick and bounded, like the unmounting.
    m_overlay.endAgents();
    platform->drives().countSessionEnd();
    platform->drives().cleanEphemeralMountPoint();
}

void SessionLifecycle::signOut()
{
    m_announcedUserId.clear();
    endAccountWork();
    // The login page must not sign in again by itself; the e-mail stays.
    m_credentials.setLoggedOut(true);
    m_credentials.forgetPassword();
    startDetached(signOutQuietly(&m_backend));
    emit signedOut();
}

void SessionLifecycle::teardown()
{
    if (m_tornDown)
        return;
    // Set before the clean-up, so a second call that arrives during it returns at once. The next
    // announced sign-in clears it.
    m_tornDown = true;
    startDetached(m_backend.removeAllChannels());
    endAccountWork();
    // And by name, as the system's close handler does: agents of earlier runs too.
    platform->drives().cleanTsNetProcess();
}

} // namespace varnok
