#include "services/backend/supabase_client.h"

#include "globals.h"
#include "services/backend/backend_error.h"
#include "services/backend/session_storage.h"
#include "utilities/async.h"
#include "utilities/http_client.h"
#include "utilities/logger.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace {

void remember(const AuthSession &session)
{
    // Tokens never reach a log line, whatever code logs them.
    registerSecret(session.accessToken);
    registerSecret(session.refreshToken);
}

bool isRetryableStatus(int status)
{
    return status == 502 || status == 503 || status == 504;
}

bool isRetryable(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError &) {
        return true;
    } catch (const StatusError &e) {
        return isRetryableStatus(e.status());
    } catch (...) {
        return false;
    }
}

} // namespace

SupabaseClient::SupabaseClient(BackendConfig config, std::unique_ptr<SessionStorage> storage, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_storage(std::move(storage)), m_ticker(new QTimer(this))
{
    if (!m_storage)
        m_storage = std::make_unique<MemorySessionStorage>();
    connect(m_ticker, &QTimer::timeout, this, &SupabaseClient::onTick);
}

SupabaseClient::~SupabaseClient() = default;

qint64 SupabaseClient::nowSeconds() const
{
    return QDateTime::currentSecsSinceEpoch();
}

QUrl SupabaseClient::url(const QString &path) const
{
    QString base = m_config.baseUrl.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + path, QUrl::StrictMode);
}

std::optional<AuthUser> SupabaseClient::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

QCoro::Task<> SupabaseClient::initialize()
{
    QPointer<SupabaseClient> self(this);
    if (const auto stored = m_storage->load()) {
        const auto session = AuthSession::fromJson(QJsonDocument::fromJson(*stored).object(), nowSeconds());
        if (session) {
            remember(*session);
            m_session = session;
            if (session->secondsLeft(nowSeconds()) <= refreshMargin.count()) {
                co_await doRefresh();
                if (!self)
                    co_return;
            }
        } else {
            m_storage->remove();
        }
    }
    m_ticker->start(tickerInterval);
    emit authStateChanged(AuthChangeEvent::initialSession, m_session);
}

void SupabaseClient::setSession(std::optional<AuthSession> session, AuthChangeEvent event)
{
    m_session = std::move(session);
    if (m_session) {
        remember(*m_session);
        m_storage->save(QJsonDocument(m_session->toJson()).toJson(QJsonDocument::Compact));
    } else {
        m_storage->remove();
    }
    emit authStateChanged(event, m_session);
}

void SupabaseClient::onTick()
{
    if (m_session && m_session->secondsLeft(nowSeconds()) <= refreshMargin.count() && !m_refreshing)
        startDetached(doRefresh());
}

QCoro::Task<> SupabaseClient::ensureFreshToken()
{
    if (m_session && m_session->secondsLeft(nowSeconds()) <= refreshMargin.count())
        co_await refreshSession();
}

QCoro::Task<> SupabaseClient::refreshSession()
{
    QPointer<SupabaseClient> self(this);
    if (m_refreshing) {
        // One refresh at a time: a spent refresh token cannot be used twice.
        co_await qCoro(this, &SupabaseClient::authStateChanged, std::chrono::milliseconds(15000));
        co_return;
    }
    co_await doRefresh();
}

QCoro::Task<> SupabaseClient::doRefresh()
{
    if (!m_session || m_refreshing)
        co_return;
    QPointer<SupabaseClient> self(this);
    m_refreshing = true;
    const QString refreshToken = m_session->refreshToken;
    std::exception_ptr failure;
    std::optional<AuthSession> fresh;
    try {
        HttpRequest request = HttpRequest::json("POST", url(QStringLiteral("/auth/v1/token?grant_type=refresh_token")),
                                                QJsonObject{{QStringLiteral("refresh_token"), refreshToken}});
        const HttpResponse response = co_await sendOnce(Api::auth, request, false);
        if (!self)
            co_return;
        if (response.status != 200)
            throw BackendError::fromResponse(response.status, response.body);
        fresh = AuthSession::fromJson(response.json().object(), nowSeconds());
        if (!fresh)
            throw FormatError(QStringLiteral("refresh answer holds no session"));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    m_refreshing = false;
    if (fresh) {
        setSession(fresh, AuthChangeEvent::tokenRefreshed);
        co_return;
    }
    if (isRetryable(failure)) {
        // The backend is away for now: keep the session and try again later.
        logger->d(QStringLiteral("session refresh postponed: ") + describeException(failure));
        emit authStateChanged(AuthChangeEvent::tokenRefreshed, m_session);
        co_return;
    }
    logger->i(QStringLiteral("session refresh refused, signed out: ") + describeException(failure));
    setSession(std::nullopt, AuthChangeEvent::signedOut);
}

QCoro::Task<HttpResponse> SupabaseClient::sendOnce(Api api, HttpRequest request, bool withSession)
{
    request.setHeader("apikey", m_config.anonKey.toUtf8());
    // A bearer the caller set stays (sign-out sends the token it just forgot).
    if (request.header("Authorization").isEmpty()) {
        const QString bearer = withSession && m_session ? m_session->accessToken : m_config.anonKey;
        request.setHeader("Authorization", "Bearer " + bearer.toUtf8());
    }
    request.setHeader("X-Client-Info", m_config.clientInfo.toUtf8());
    const bool readOnly = request.method == "GET" || request.method == "HEAD";
    if (!readOnly && request.header("Content-Type").startsWith("application/json"))
        request.setHeader("Content-Type", "application/json;charset=UTF-8");
    switch (api) {
    case Api::auth:
        request.setHeader("X-Supabase-Api-Version", "2024-01-01");
        break;
    case Api::rest:
        request.setHeader(readOnly ? "Accept-Profile" : "Content-Profile", "public");
        break;
    case Api::storage:
        break;
    }
    HttpClient client;
    co_return co_await client.send(request);
}

QCoro::Task<HttpResponse> SupabaseClient::send(Api api, HttpRequest request, BackendCall call)
{
    request.timeout = call.timeout;
    QPointer<SupabaseClient> self(this);
    co_return co_await retry(
        [&]() -> QCoro::Task<HttpResponse> {
            if (!self)
                throw StateError(QStringLiteral("backend client is gone"));
            co_await ensureFreshToken();
            HttpResponse response = co_await sendOnce(api, request, true);
            // An access token that expired under us: refresh once and repeat.
            if (self && response.status == 401 && m_session && api != Api::auth) {
                co_await refreshSession();
                if (self && m_session)
                    response = co_await sendOnce(api, request, true);
            }
            // A refused call is a failure of this attempt, so "up to n" tries it again.
            if (!response.isSuccess())
                throw BackendError::fromResponse(response.status, response.body);
            co_return response;
        },
        call.retryOptions());
}

QCoro::Task<AuthResponse> SupabaseClient::takeSessionAnswer(HttpResponse response, AuthChangeEvent event)
{
    if (response.status != 200)
        throw BackendError::fromResponse(response.status, response.body);
    const QJsonObject body = response.json().object();
    AuthResponse answer;
    if (body.contains(QStringLiteral("access_token"))) {
        answer.session = AuthSession::fromJson(body, nowSeconds());
        if (answer.session) {
            answer.user = answer.session->user;
            setSession(answer.session, event);
        }
    } else if (body.contains(QStringLiteral("id"))) {
        answer.user = AuthUser::fromJson(body); // sign-up awaiting e-mail confirmation
    }
    co_return answer;
}

QCoro::Task<AuthResponse> SupabaseClient::signInWithPassword(QString email, QString password, BackendCall call)
{
    registerSecret(password);
    HttpRequest request = HttpRequest::json("POST", url(QStringLiteral("/auth/v1/token?grant_type=password")),
                                            QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    request.timeout = call.timeout;
    const HttpResponse response = co_await retry([&]() { return sendOnce(Api::auth, request, false); }, call.retryOptions());
    co_return co_await takeSessionAnswer(response, AuthChangeEvent::signedIn);
}

QCoro::Task<AuthResponse> SupabaseClient::signUp(QString email, QString password, BackendCall call)
{
    registerSecret(password);
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("data"), QJsonObject{}}};
    HttpRequest request = HttpRequest::json("POST", url(QStringLiteral("/auth/v1/signup")), body);
    request.timeout = call.timeout;
    const HttpResponse response = co_await retry([&]() { return sendOnce(Api::auth, request, false); }, call.retryOptions());
    co_return co_await takeSessionAnswer(response, AuthChangeEvent::signedIn);
}

QCoro::Task<> SupabaseClient::resetPasswordForEmail(QString email, BackendCall call)
{
    HttpRequest request = HttpRequest::json("POST", url(QStringLiteral("/auth/v1/recover")), QJsonObject{{QStringLiteral("email"), email}});
    request.timeout = call.timeout;
    const HttpResponse response = co_await retry([&]() { return sendOnce(Api::auth, request, false); }, call.retryOptions());
    if (response.status != 200)
        throw BackendError::fromResponse(response.status, response.body);
}

QCoro::Task<AuthUser> SupabaseClient::updatePassword(QString password, BackendCall call)
{
    registerSecret(password);
    if (!m_session)
        throw StateError(QStringLiteral("not signed in"));
    HttpRequest request = HttpRequest::json("PUT", url(QStringLiteral("/auth/v1/user")), QJsonObject{{QStringLiteral("password"), password}});
    QPointer<SupabaseClient> self(this);
    const HttpResponse response = co_await send(Api::auth, request, call);
    if (response.status != 200)
        throw BackendError::fromResponse(response.status, response.body);
    const AuthUser user = AuthUser::fromJson(response.json().object());
    if (self && m_session) {
        AuthSession updated = *m_session;
        updated.user = user;
        setSession(updated, AuthChangeEvent::userUpdated);
    }
    co_return user;
}

QCoro::Task<> SupabaseClient::signOut()
{
    if (!m_session)
        co_return;
    // The session is forgotten here at once, as the official client does, so
    // that a caller who does not wait is signed out; the server is told after.
    const QString accessToken = m_session->accessToken;
    setSession(std::nullopt, AuthChangeEvent::signedOut);
    HttpRequest request;
    request.method = "POST";
    request.url = url(QStringLiteral("/auth/v1/logout?scope=global"));
    request.timeout = std::chrono::milliseconds(5000);
    request.setHeader("Authorization", "Bearer " + accessToken.toUtf8());
    const HttpResponse response = co_await sendOnce(Api::auth, request, false);
    // 401, 403 and 404 mean the session is already gone on the server.
    if (!response.isSuccess() && response.status != 401 && response.status != 403 && response.status != 404)
        throw BackendError::fromResponse(response.status, response.body);
}

QCoro::Task<QJsonValue> SupabaseClient::rpc(QString function, QJsonObject arguments, BackendCall call)
{
    HttpRequest request = HttpRequest::json("POST", url(QStringLiteral("/rest/v1/rpc/") + function), arguments);
    const HttpResponse response = co_await send(Api::rest, request, call);
    if (response.status == 204)
        co_return QJsonValue();
    if (!response.isSuccess())
        throw BackendError::fromResponse(response.status, response.body);
    const QJsonDocument doc = response.json();
    // Bare values come back wrapped in an array by HttpResponse::json.
    const QByteArray trimmed = response.body.trimmed();
    if (!trimmed.startsWith('{') && !trimmed.startsWith('['))
        co_return doc.array().at(0);
    co_return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

QCoro::Task<> SupabaseClient::upload(QString bucket, QString name, QByteArray bytes, QString contentType, BackendCall call)
{
    HttpRequest request;
    request.method = "POST";
    request.url = url(QStringLiteral("/storage/v1/object/") + bucket + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(name, "/")));
    request.body = bytes;
    request.setHeader("x-upsert", "false");
    request.setHeader("Content-Type", contentType.toUtf8());
    request.setHeader("cache-control", "max-age=3600");
    const HttpResponse response = co_await send(Api::storage, request, call);
    if (!response.isSuccess())
        throw BackendError::fromResponse(response.status, response.body);
}

QString SupabaseClient::publicUrl(const QString &bucket, const QString &name) const
{
    // Like encodeURI: the separators stay, the rest is percent-encoded.
    const QByteArray encoded = QUrl::toPercentEncoding(name, "/;,?:@&=+$-_.!~*'()#");
    return url(QStringLiteral("/storage/v1/object/public/") + bucket + QLatin1Char('/') + QString::fromUtf8(encoded)).toString();
}

QCoro::Task<> SupabaseClient::removeAllChannels()
{
    co_return;
}
