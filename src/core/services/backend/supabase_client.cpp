/*
 * Sends authentication, procedure and storage requests and keeps one signed-in session in memory
 * and in storage. A typical call goes to request(), which retries attempt(); attempt() picks the
 * bearer token, sends through sendOnce() and hands a successful answer to a parse function. Later
 * session changes run through setSession(), which stores the session and then emits
 * authStateChanged. The ticker, attempt() and refreshSession() can start a refresh, and
 * m_refreshing lets one run at a time. Coroutines that need members after an await test a QPointer
 * first.
 */
#include "services/backend/supabase_client.h"

#include "globals.h"
#include "services/backend/backend_error.h"
#include "services/backend/session_storage.h"
#include "utilities/async.h"
#include "utilities/http_client.h"
#include "utilities/logger.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

namespace varnok {

namespace {

void remember(const AuthSession &session)
{
    // Tokens never reach a log line, whatever code logs them.
    registerSecret(session.accessToken);
    registerSecret(session.refreshToken);
}

QJsonValue parseJson(const HttpResponse &response)
{
    // No content becomes a JSON null here, since the parser would have no document to read.
    if (response.status == 204 || response.body.trimmed().isEmpty())
        return QJsonValue();
    const QJsonDocument doc = response.json();
    // HttpResponse::json wraps a bare value (a procedure's `true`) in an array.
    const QByteArray trimmed = response.body.trimmed();
    // A body of `true` comes back from json() as [true], so element 0 is the value. A body
    // starting with '[' is a real array and must not be unwrapped.
    if (!trimmed.startsWith('{') && !trimmed.startsWith('['))
        return doc.array().at(0);
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

QJsonValue parseNothing(const HttpResponse &)
{
    return QJsonValue();
}

QJsonValue parseObject(const HttpResponse &response)
{
    const QJsonDocument doc = response.json();
    if (!doc.isObject())
        throw FormatError(QStringLiteral("the answer is not a JSON object"));
    return doc.object();
}

// The refresh token was refused (spent, unknown, revoked): only then is the
// user signed out. Time-outs, 5xx, rate limits and garbled answers keep the
// session for a later try.
bool isRefusal(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const StatusError &e) {
        return e.status() >= 400 && e.status() < 500 && e.status() != 408 && e.status() != 429;
    } catch (...) {
        return false;
    }
}

} // namespace

SupabaseClient::SupabaseClient(BackendConfig config, std::unique_ptr<SessionStorage> storage, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_storage(std::move(storage)), m_ticker(new QTimer(this))
{
    // Without a storage the session lasts for this process only, and the other methods can use
    // m_storage without a null check.
    if (!m_storage)
        m_storage = std::make_unique<MemorySessionStorage>();
    // Only connected here; initialize() or a setSession() with a session starts the timer, so an
    // interval changed before then still counts.
    connect(m_ticker, &QTimer::timeout, this, &SupabaseClient::onTick);
}

// Defined here because the header only forward-declares SessionStorage, and destroying the
// unique_ptr needs the full type.
SupabaseClient::~SupabaseClient() = default;

qint64 SupabaseClient::nowSeconds() const
{
    return QDateTime::currentSecsSinceEpoch();
}

QUrl SupabaseClient::url(const QString &path) const
{
    // The paths passed in begin with a slash, so trailing ones are cut from the base to avoid a
    // double slash. StrictMode does not mend a malformed URL, so callers must encode path parts
    // beforehand.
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

bool SupabaseClient::needsRefresh() const
{
    // With the default margin of 90, a token with 90 seconds left is due and one with 91 is not.
    // Without a session nothing is due.
    return m_session && m_session->secondsLeft(nowSeconds()) <= refreshMargin.count();
}

bool SupabaseClient::isExpiredTokenAnswer(Api api, const HttpResponse &response)
{
    if (response.status == 401)
        return true;
    // A body that is not a JSON object gives an empty one, so the comparisons below fail and the
    // answer counts as an ordinary error.
    const QJsonObject body = QJsonDocument::fromJson(response.body).object();
    switch (api) {
    case Api::auth:
        return response.status == 403 && body.value(QStringLiteral("code")).toString() == QLatin1String("bad_jwt");
    case Api::storage: {
        // Storage answers 400 and keeps the real status inside.
        const QString code = body.value(QStringLiteral("statusCode")).toVariant().toString();
        // toVariant() lets statusCode be a number or a string. Code 403 with the message "jwt
        // expired" matches; 403 with "access denied" does not and causes no refresh.
        return (code == QLatin1String("401") || code == QLatin1String("403"))
               && body.value(QStringLiteral("message")).toString().contains(QLatin1String("exp"));
    }
    case Api::rest:
        break;
    }
    return false;
}

QCoro::Task<> SupabaseClient::initialize()
{
    QPointer<SupabaseClient> self(this);
    if (const auto stored = m_storage->load()) {
        const auto session = AuthSession::fromJson(QJsonDocument::fromJson(*stored).object(), nowSeconds());
        if (session) {
            remember(*session);
            // Set directly and not through setSession(): this session is already in storage, and
            // its event follows below.
            m_session = session;
            if (needsRefresh()) {
                // Awaited before initialSession goes out, so listeners get the new tokens with it;
                // tokenRefreshed or signedOut may therefore come first. If the refresh is
                // postponed, the old session stays and the ticker tries again.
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

// Memory and storage change before the signal, so a listener that reads currentSession() finds the
// session the event carries. An empty session deletes the stored one.
void SupabaseClient::setSession(std::optional<AuthSession> session, AuthChangeEvent event)
{
    m_session = std::move(session);
    if (m_session) {
        remember(*m_session);
        m_storage->save(QJsonDocument(m_session->toJson()).toJson(QJsonDocument::Compact));
        if (!m_ticker->isActive())
            m_ticker->start(tickerInterval);
    } else {
        m_storage->remove();
    }
    emit authStateChanged(event, m_session);
}

void SupabaseClient::onTick()
{
    if (needsRefresh() && !m_refreshing)
        startDetached(doRefresh());
}

QCoro::Task<> SupabaseClient::ensureFreshToken()
{
    if (needsRefresh())
        co_await refreshSession();
}

QCoro::Task<> SupabaseClient::refreshSession()
{
    QPointer<SupabaseClient> self(this);
    if (m_refreshing) {
        // One refresh at a time: a spent refresh token cannot be used twice.
        // Polling, because a signal awaited on a deleted client never resumes.
        const QDeadlineTimer deadline(durations.backendTimeout * 3);
        while (self && m_refreshing && !deadline.hasExpired())
            co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        // Returns whether the other refresh worked, failed or outlasted the deadline, so callers
        // must look at m_session again, as attempt() does.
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
    // Shows after the wait whether the session is still the one this request was made for.
    const QString spent = m_session->refreshToken;
    HttpRequest request = HttpRequest::json("POST", url(QStringLiteral("/auth/v1/token?grant_type=refresh_token")),
                                            QJsonObject{{QStringLiteral("refresh_token"), spent}});
    request.timeout = durations.backendTimeout;
    std::exception_ptr failure;
    std::optional<AuthSession> fresh;
    try {
        // Sent once, outside request(): a retry could present a refresh token that the first try
        // has already spent.
        const HttpResponse response = co_await sendOnce(Api::auth, request, m_config.anonKey);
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
    // Cleared before setSession() emits, so a listener can start a refresh of its own.
    m_refreshing = false;
    // A sign-out or another sign-in while we waited wins over this answer.
    if (!m_session || m_session->refreshToken != spent)
        co_return;
    if (fresh) {
        setSession(fresh, AuthChangeEvent::tokenRefreshed);
        co_return;
    }
    if (!isRefusal(failure)) {
        logger->d(QStringLiteral("session refresh postponed: ") + describeException(failure));
        co_return;
    }
    logger->i(QStringLiteral("session refresh refused, signed out: ") + describeException(failure));
    setSession(std::nullopt, AuthChangeEvent::signedOut);
}

// The request is a copy, so the headers set here do not carry over when the caller sends its own
// again with another token.
QCoro::Task<HttpResponse> SupabaseClient::sendOnce(Api api, HttpRequest request, QString bearer)
{
    request.setHeader("apikey", m_config.anonKey.toUtf8());
    request.setHeader("Authorization", "Bearer " + bearer.toUtf8());
    request.setHeader("X-Client-Info", m_config.clientInfo.toUtf8());
    const bool readOnly = request.method == "GET" || request.method == "HEAD";
    if (!readOnly && request.header("Content-Type").startsWith("application/json"))
        request.setHeader("Content-Type", "application/json;charset=UTF-8");
    switch (api) {
    case Api::auth:
        request.setHeader("X-Supabase-Api-Version", "2024-01-01");
        break;
    case Api::rest:
        // PostgREST takes the schema from Accept-Profile for reads and from Content-Profile for
        // writes, so a GET gets the first and a POST the second.
        request.setHeader(readOnly ? "Accept-Profile" : "Content-Profile", "public");
        break;
    case Api::storage:
        break;
    }
    HttpClient client;
    co_return co_await client.send(request);
}

QCoro::Task<QJsonValue> SupabaseClient::attempt(Api api, HttpRequest request, Parse parse, bool withSession)
{
    QPointer<SupabaseClient> self(this);
    if (withSession) {
        co_await ensureFreshToken();
        if (!self)
            throw StateError(QStringLiteral("backend client is gone"));
    }
    // Decided after the possible refresh, because a refusal clears m_session. Without a session
    // the anon key serves as bearer too.
    const bool signedIn = withSession && m_session;
    const QString bearer = signedIn ? m_session->accessToken : m_config.anonKey;
    HttpResponse response = co_await sendOnce(api, request, bearer);
    if (signedIn && self && m_session && isExpiredTokenAnswer(api, response)) {
        // At most one repeat: a second expired answer becomes the error below. If the refresh was
        // refused, m_session is empty and the first answer, say a 401, is the one thrown.
        co_await refreshSession();
        if (self && m_session)
            response = co_await sendOnce(api, request, m_session->accessToken);
    }
    if (!response.isSuccess())
        throw BackendError::fromResponse(response.status, response.body);
    co_return parse(response);
}

QCoro::Task<QJsonValue> SupabaseClient::request(Api api, HttpRequest request, BackendCall call, Parse parse, bool withSession)
{
    request.timeout = call.timeout;
    QPointer<SupabaseClient> self(this);
    // Captures by reference, so this frame must stay alive until the retry task ends, which the
    // await below ensures. Each try runs attempt() afresh and so picks the token anew.
    auto once = [&]() -> QCoro::Task<QJsonValue> {
        if (!self)
            throw StateError(QStringLiteral("backend client is gone"));
        return attempt(api, request, parse, withSession);
    };
    const RetryOptions options = call.retryOptions();
    QCoro::Task<QJsonValue> task = retry(once, options);
    co_return co_await std::move(task);
}

AuthResponse SupabaseClient::takeSessionAnswer(const QJsonObject &body, AuthChangeEvent event)
{
    AuthResponse answer;
    // With an access_token the body must form a full session, otherwise FormatError is thrown and
    // nothing is stored. With only an id the caller gets a user without a session, and no event is
    // sent.
    if (body.contains(QStringLiteral("access_token"))) {
        answer.session = AuthSession::fromJson(body, nowSeconds());
        if (!answer.session)
            throw FormatError(QStringLiteral("the session answer lacks its tokens or user"));
        answer.user = answer.session->user;
        setSession(answer.session, event);
    } else if (body.contains(QStringLiteral("id"))) {
        answer.user = AuthUser::fromJson(body); // sign-up awaiting e-mail confirmation
    }
    return answer;
}

QCoro::Task<AuthResponse> SupabaseClient::startSession(QString path, QJsonObject body, BackendCall call)
{
    QPointer<SupabaseClient> self(this);
    const HttpRequest request = HttpRequest::json("POST", url(path), body);
    // Passing false sends the credentials under the anon key, even while another user is signed
    // in, and skips the token refresh.
    QCoro::Task<QJsonValue> task = this->request(Api::auth, request, call, parseObject, false);
    const QJsonValue answer = co_await std::move(task);
    if (!self)
        throw StateError(QStringLiteral("backend client is gone"));
    co_return takeSessionAnswer(answer.toObject(), AuthChangeEvent::signedIn);
}

QCoro::Task<AuthResponse> SupabaseClient::signInWithPassword(QString email, QString password, BackendCall call)
{
    registerSecret(password);
    const QString path = QStringLiteral("/auth/v1/token?grant_type=password");
    const QJsonObject body{{QStringLiteral("email"), email.trimmed()}, {QStringLiteral("password"), password}};
    return startSession(path, body, call);
}

QCoro::Task<AuthResponse> SupabaseClient::signUp(QString email, QString password, BackendCall call)
{
    registerSecret(password);
    const QString path = QStringLiteral("/auth/v1/signup");
    const QJsonObject body{{QStringLiteral("email"), email.trimmed()},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("data"), QJsonObject{}}};
    return startSession(path, body, call);
}

QCoro::Task<> SupabaseClient::resetPasswordForEmail(QString email, BackendCall call)
{
    const QJsonObject body{{QStringLiteral("email"), email.trimmed()}};
    const HttpRequest request = HttpRequest::json("POST", url(QStringLiteral("/auth/v1/recover")), body);
    QCoro::Task<QJsonValue> task = this->request(Api::auth, request, call, parseNothing, false);
    co_await std::move(task);
}

QCoro::Task<AuthUser> SupabaseClient::updatePassword(QString password, BackendCall call)
{
    registerSecret(password);
    if (!m_session)
        throw StateError(QStringLiteral("not signed in"));
    QPointer<SupabaseClient> self(this);
    const QJsonObject body{{QStringLiteral("password"), password}};
    const HttpRequest request = HttpRequest::json("PUT", url(QStringLiteral("/auth/v1/user")), body);
    QCoro::Task<QJsonValue> task = this->request(Api::auth, request, call, parseObject);
    const QJsonValue answer = co_await std::move(task);
    const AuthUser user = AuthUser::fromJson(answer.toObject());
    if (self && m_session) {
        // Copied after the wait, so tokens rotated during the request are kept and only the user
        // is replaced.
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
    // Forgotten at once, so that a caller who does not wait is signed out.
    const QString accessToken = m_session->accessToken;
    setSession(std::nullopt, AuthChangeEvent::signedOut);
    HttpRequest request;
    request.method = "POST";
    request.url = url(QStringLiteral("/auth/v1/logout?scope=global"));
    request.timeout = durations.backendTimeout;
    // request() would not do here: the session is already cleared, so attempt() would send the
    // anon key instead of the user's token. The logout is thus tried once, without a retry.
    const HttpResponse response = co_await sendOnce(Api::auth, request, accessToken);
    // 401, 403 and 404 mean the session is already gone on the server.
    if (!response.isSuccess() && response.status != 401 && response.status != 403 && response.status != 404)
        throw BackendError::fromResponse(response.status, response.body);
}

QCoro::Task<QJsonValue> SupabaseClient::rpc(QString function, QJsonObject arguments, BackendCall call)
{
    const HttpRequest request = HttpRequest::json("POST", url(QStringLiteral("/rest/v1/rpc/") + function), arguments);
    QCoro::Task<QJsonValue> task = this->request(Api::rest, request, call, parseJson);
    co_return co_await std::move(task);
}

QCoro::Task<> SupabaseClient::upload(QString bucket, QString name, QByteArray bytes, QString contentType, BackendCall call)
{
    HttpRequest request;
    request.method = "POST";
    // Slashes in name stay as separators and the rest is encoded: "a b/c.png" becomes
    // "a%20b/c.png". The bucket is inserted as it is.
    request.url = url(QStringLiteral("/storage/v1/object/") + bucket + QLatin1Char('/') + QString::fromUtf8(QUrl::toPercentEncoding(name, "/")));
    request.body = bytes;
    // With upsert off, storage refuses a name that already exists instead of replacing the object.
    request.setHeader("x-upsert", "false");
    request.setHeader("Content-Type", contentType.toUtf8());
    request.setHeader("cache-control", "max-age=3600");
    QCoro::Task<QJsonValue> task = this->request(Api::storage, request, call, parseNothing);
    co_await std::move(task);
}

QString SupabaseClient::publicUrl(const QString &bucket, const QString &name) const
{
    // Like encodeURI: the separators stay, the rest is percent-encoded.
    const QByteArray encoded = QUrl::toPercentEncoding(name, "/;,?:@&=+$-_.!~*'()#");
    QString base = m_config.baseUrl.toString(QUrl::FullyEncoded);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/storage/v1/object/public/") + bucket + QLatin1Char('/') + QString::fromLatin1(encoded);
}

QCoro::Task<> SupabaseClient::removeAllChannels()
{
    co_return;
}

} // namespace varnok
