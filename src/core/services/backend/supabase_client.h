#pragma once

#include "services/backend/auth_session.h"
#include "services/backend/auth_user.h"
#include "services/backend/backend_call.h"
#include "services/backend/postgrest_query.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class QTimer;

namespace varnok {

class SessionStorage;
struct HttpRequest;
struct HttpResponse;

struct BackendConfig {
    QUrl baseUrl;
    QString anonKey;
    QString clientInfo = QStringLiteral("varnok_desk/1.0.0");
};

struct AuthResponse {
    std::optional<AuthSession> session;
    std::optional<AuthUser> user; // present whenever the answer held a user
};

// The cloud backend client: authentication with a kept session, tables,
// procedures and storage, over Qt Network. The session is refreshed before it
// expires (about 90 s ahead, rotating the refresh token); a refresh that is
// refused signs the user out.
class SupabaseClient : public QObject {
    Q_OBJECT
public:
    SupabaseClient(BackendConfig config, std::unique_ptr<SessionStorage> storage, QObject *parent = nullptr);
    ~SupabaseClient() override;

    // Restores a session kept from an earlier run (refreshing it when it is
    // about to expire) and starts the refresh ticker.
    QCoro::Task<> initialize();

    const BackendConfig &config() const { return m_config; }
    std::optional<AuthSession> currentSession() const { return m_session; }
    std::optional<AuthUser> currentUser() const;

    // Authentication. E-mail addresses are trimmed.
    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password, BackendCall call = {});
    QCoro::Task<AuthResponse> signUp(QString email, QString password, BackendCall call = {});
    QCoro::Task<> resetPasswordForEmail(QString email, BackendCall call = {});
    QCoro::Task<AuthUser> updatePassword(QString password, BackendCall call = {});
    // Forgets the session at once (SIGNED_OUT), then tells the server; a
    // failure to tell it is thrown after the session is already gone.
    QCoro::Task<> signOut();
    // Rotates the tokens now; a refresh already running is waited for instead.
    QCoro::Task<> refreshSession();

    // Tables, procedures, storage.
    PostgrestQuery from(const QString &table) { return PostgrestQuery(this, table); }
    QCoro::Task<QJsonValue> rpc(QString function, QJsonObject arguments, BackendCall call = {});
    QCoro::Task<> upload(QString bucket, QString name, QByteArray bytes, QString contentType, BackendCall call = {});
    QString publicUrl(const QString &bucket, const QString &name) const;
    // No realtime channel is ever subscribed, so this sends nothing.
    QCoro::Task<> removeAllChannels();

    // Refresh margin and ticker period (tests shorten them before initialize()).
    std::chrono::seconds refreshMargin{90};
    std::chrono::milliseconds tickerInterval{30000};

signals:
    void authStateChanged(AuthChangeEvent event, std::optional<AuthSession> session);

private:
    friend class PostgrestQuery;
    enum class Api { auth, rest, storage };
    // Turns a successful answer into the call's result.
    using Parse = QJsonValue (*)(const HttpResponse &response);

    // The whole call: each attempt has the call's time limit, a failed one is
    // retried as the call says. A non-2xx answer is a BackendError.
    QCoro::Task<QJsonValue> request(Api api, HttpRequest request, BackendCall call, Parse parse, bool withSession = true);
    // One attempt. With the session, an access token about to expire is
    // refreshed first, and one that expired under us is refreshed once and
    // the request repeated.
    QCoro::Task<QJsonValue> attempt(Api api, HttpRequest request, Parse parse, bool withSession);
    QCoro::Task<HttpResponse> sendOnce(Api api, HttpRequest request, QString bearer);
    QCoro::Task<> ensureFreshToken();
    QCoro::Task<> doRefresh();
    // Sign-in and sign-up: a session in the answer becomes the kept one.
    QCoro::Task<AuthResponse> startSession(QString path, QJsonObject body, BackendCall call);
    AuthResponse takeSessionAnswer(const QJsonObject &body, AuthChangeEvent event);
    void setSession(std::optional<AuthSession> session, AuthChangeEvent event);
    bool needsRefresh() const;
    // The answer each service gives for an access token that has expired.
    static bool isExpiredTokenAnswer(Api api, const HttpResponse &response);
    void onTick();
    QUrl url(const QString &path) const;
    qint64 nowSeconds() const;

    BackendConfig m_config;
    std::unique_ptr<SessionStorage> m_storage;
    std::optional<AuthSession> m_session;
    QTimer *m_ticker;
    bool m_refreshing = false;
};

} // namespace varnok
