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

class SessionStorage;
class QTimer;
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

    // Authentication.
    QCoro::Task<AuthResponse> signInWithPassword(QString email, QString password, BackendCall call = {});
    QCoro::Task<AuthResponse> signUp(QString email, QString password, BackendCall call = {});
    QCoro::Task<> resetPasswordForEmail(QString email, BackendCall call = {});
    QCoro::Task<AuthUser> updatePassword(QString password, BackendCall call = {});
    // Clears the session even when the server cannot be told.
    QCoro::Task<> signOut();
    QCoro::Task<> refreshSession();

    // Tables, procedures, storage.
    PostgrestQuery from(const QString &table) { return PostgrestQuery(this, table); }
    QCoro::Task<QJsonValue> rpc(QString function, QJsonObject arguments, BackendCall call = {});
    QCoro::Task<> upload(QString bucket, QString name, QByteArray bytes, QString contentType, BackendCall call = {});
    QString publicUrl(const QString &bucket, const QString &name) const;
    // No realtime channel is ever subscribed, so this sends nothing.
    QCoro::Task<> removeAllChannels();

    // Refresh margin and ticker period (tests shorten them).
    std::chrono::seconds refreshMargin{90};
    std::chrono::milliseconds tickerInterval{30000};

signals:
    void authStateChanged(AuthChangeEvent event, std::optional<AuthSession> session);

private:
    friend class PostgrestQuery;
    enum class Api { auth, rest, storage };

    // Sends with the API's headers and the current bearer; an expired token
    // is refreshed once and the call repeated.
    QCoro::Task<HttpResponse> send(Api api, HttpRequest request, BackendCall call);
    QCoro::Task<HttpResponse> sendOnce(Api api, HttpRequest request, bool withSession);
    QCoro::Task<> ensureFreshToken();
    QCoro::Task<> doRefresh();
    QCoro::Task<AuthResponse> takeSessionAnswer(HttpResponse response, AuthChangeEvent event);
    void setSession(std::optional<AuthSession> session, AuthChangeEvent event);
    void onTick();
    QUrl url(const QString &path) const;
    qint64 nowSeconds() const;

    BackendConfig m_config;
    std::unique_ptr<SessionStorage> m_storage;
    std::optional<AuthSession> m_session;
    QTimer *m_ticker;
    bool m_refreshing = false;
};
