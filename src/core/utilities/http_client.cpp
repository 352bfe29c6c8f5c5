/*
 * Sends HTTP requests as coroutines. send merges in the client's default headers, then follows
 * redirects itself, one sendOnce per hop; sendOnce fills in missing time limits and picks one of
 * two transports, a PlainHttpExchange or Qt's network manager. Both feed the body to a
 * ResponseBodySink as it arrives, wait for the finish, then turn the way it ended into an
 * exception or a response. Thread-local tables count the exchanges under way and hold the hooks
 * that cancelHttpExchangesTo calls, so counting and cancelling see only the calling thread's
 * exchanges.
 */
#include "utilities/http_client.h"

#include "durations.h"
#include "utilities/errors.h"
#include "utilities/http_cancelled_error.h"
#include "utilities/http_in_flight.h"
#include "utilities/plain_http_exchange.h"
#include "utilities/response_body_sink.h"

#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSaveFile>
#include <QThreadStorage>
#include <QTimer>

namespace varnok {

namespace {

// How much of a download may wait in memory between the socket and the file.
constexpr qint64 downloadReadBuffer = 4 * 1024 * 1024;

bool headerIs(const QByteArray &a, const QByteArray &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

NetworkError::Kind kindOf(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::TimeoutError:
        return NetworkError::Kind::Timeout;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return NetworkError::Kind::Socket;
    default:
        return NetworkError::Kind::HttpClient;
    }
}

} // namespace

void HttpRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    removeHeader(name);
    headers.append({name, value});
}

// A missing header gives a null array. send tests for that with isNull, so a header set to ""
// still keeps the default value out.
QByteArray HttpRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (headerIs(h.first, name))
            return h.second;
    return {};
}

void HttpRequest::removeHeader(const QByteArray &name)
{
    headers.removeIf([&](const auto &h) { return headerIs(h.first, name); });
}

HttpRequest HttpRequest::get(const QUrl &url, std::chrono::milliseconds timeout)
{
    HttpRequest r;
    r.url = url;
    r.timeout = timeout;
    return r;
}

HttpRequest HttpRequest::json(const QByteArray &method, const QUrl &url, const QJsonValue &body,
                              std::chrono::milliseconds timeout)
{
    HttpRequest r;
    r.method = method;
    r.url = url;
    r.timeout = timeout;
    r.body = jsonBytes(body);
    r.setHeader("Content-Type", "application/json");
    return r;
}

HttpRequest HttpRequest::form(const QUrl &url, const QUrlQuery &fields, std::chrono::milliseconds timeout)
{
    HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.timeout = timeout;
    // Form encoding: spaces as '+', and '+' itself escaped.
    QByteArray encoded;
    // The value "a b+c" becomes "a+b%2Bc": the space is first %20 and then '+', while a typed '+'
    // is already %2B by then and cannot be mistaken for a space.
    for (const auto &[key, value] : fields.queryItems(QUrl::FullyDecoded)) {
        if (!encoded.isEmpty())
            encoded += '&';
        encoded += QUrl::toPercentEncoding(key).replace("%20", "+");
        encoded += '=';
        encoded += QUrl::toPercentEncoding(value).replace("%20", "+");
    }
    r.body = encoded;
    r.setHeader("Content-Type", "application/x-www-form-urlencoded");
    return r;
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (headerIs(h.first, name))
            return h.second;
    return {};
}

QJsonDocument HttpResponse::json() const
{
    QJsonParseError error;
    // QJsonDocument only takes objects and arrays at the top; wrap to accept bare values too.
    const QByteArray trimmed = body.trimmed();
    // A bare 42 is parsed as [42], and the caller gets that one-element array, not the value. An
    // empty body would parse as the valid [] and is therefore refused by its own test.
    if (!trimmed.startsWith('{') && !trimmed.startsWith('[')) {
        auto wrapped = QJsonDocument::fromJson("[" + trimmed + "]", &error);
        if (error.error != QJsonParseError::NoError || trimmed.isEmpty())
            throw FormatError(QStringLiteral("answer is not JSON: %1").arg(error.errorString()));
        return wrapped;
    }
    auto doc = QJsonDocument::fromJson(trimmed, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(QStringLiteral("answer is not JSON: %1").arg(error.errorString()));
    return doc;
}

// Returns the response itself so that calls can be chained. The error carries the body, but its
// text leaves out user info and query, which may hold credentials.
const HttpResponse &HttpResponse::expectStatus(int expected) const
{
    if (status != expected)
        throw StatusError(status, body, QStringLiteral("HTTP status %1 from %2").arg(status).arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    return *this;
}

const HttpResponse &HttpResponse::expectSuccess() const
{
    if (!isSuccess())
        throw StatusError(status, body, QStringLiteral("HTTP status %1 from %2").arg(status).arg(url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
    return *this;
}

QByteArray jsonBytes(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // Bare values: encode inside an array and strip the brackets.
    QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Compact output adds no newline, so the brackets are exactly the first and the last byte:
    // ["a"] leaves "a" with its quotes.
    return wrapped.mid(1, wrapped.size() - 2);
}

// An absent port counts as the scheme's default, so an https URL without a port equals the same
// one with 443. send relies on this to decide whether credentials may follow a redirect.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The thread's manager is picked at construction, not at each send, so a client made without one
// belongs to the thread that made it.
HttpClient::HttpClient(QNetworkAccessManager *manager) : m_manager(manager ? manager : threadManager()) {}

// A QNetworkAccessManager may only be used in its own thread, hence one per thread. QThreadStorage
// owns the pointer and deletes it when the thread ends.
QNetworkAccessManager *HttpClient::threadManager()
{
    static QThreadStorage<QNetworkAccessManager *> managers;
    if (!managers.hasLocalData()) {
        auto *manager = new QNetworkAccessManager;
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        managers.setLocalData(manager);
    }
    return managers.localData();
}

void HttpClient::setDefaultHeader(const QByteArray &name, const QByteArray &value)
{
    m_defaultHeaders.removeIf([&](const auto &h) { return headerIs(h.first, name); });
    m_defaultHeaders.append({name, value});
}

void HttpClient::setBearer(const QString &token)
{
    setDefaultHeader("Authorization", "Bearer " + token.toUtf8());
}

// Bearer and basic credentials share the Authorization default, so the later call replaces the
// earlier.
void HttpClient::setBasicAuth(const QString &user, const QString &password)
{
    setDefaultHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
}

// Runs on its own copy of the request but reaches the client through this, so the client must
// outlive the task. A header the request already has wins over the default of that name. Only a
// timeout of exactly zero takes the client's default.
QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) const
{
    for (const auto &h : m_defaultHeaders)
        if (request.header(h.first).isNull())
            request.headers.append(h);
    if (request.timeout.count() == 0)
        request.timeout = m_defaultTimeout;

    // With maxRedirects 2 at most three requests go out. The answer to the last is returned as it
    // stands, even if it is another redirect, so the caller may see a 3xx status.
    for (int hop = 0;; ++hop) {
        bool redirected = false;
        QUrl location;
        HttpResponse response = co_await sendOnce(request, &redirected, &location);
        if (!redirected || hop >= request.maxRedirects)
            co_return response;
        if (request.url.scheme() == QLatin1String("https") && location.scheme() != QLatin1String("https"))
            co_return response; // never downgrade
        const bool keepsBody = response.status == 307 || response.status == 308;
        if (keepsBody && (request.multipart || request.bodyDevice))
            co_return response; // a streamed body cannot be sent twice
        // Credentials set for one origin must not reach another. The defaults were merged before
        // the loop, so they are not added again, even if a later hop returns to the first origin.
        if (!sameOrigin(request.url, location)) {
            request.removeHeader("Authorization");
            request.removeHeader("Cookie");
        }
        // Redirects other than 307 and 308 turn the request into a GET, with HEAD staying HEAD; a
        // JSON POST answered with 303 is thus followed by a GET without that JSON.
        if (!keepsBody && request.method != "HEAD") {
            request.method = "GET";
            request.body.clear();
            request.removeHeader("Content-Type");
        }
        request.url = location;
    }
}

bool HttpClient::sendsPlain(const HttpRequest &request)
{
    // File transfers over plain HTTP; everything else through the network manager.
    return request.url.scheme() == QLatin1String("http") && !request.multipart
        && (!request.downloadTo.isEmpty() || request.bodyDevice || request.sentAtMostOnce);
}

namespace {
thread_local QHash<QString, int> exchangesUnderWay;

// Always names the port, so that "nas" and "nas:80" share one key; an https URL without a port
// gets 443.
QString hostPortOf(const QUrl &url)
{
    return url.host() + QLatin1Char(':') + QString::number(url.port(url.scheme() == QLatin1String("https") ? 443 : 80));
}

// Counts an exchange from its start until its frame ends.
class UnderWay {
public:
    explicit UnderWay(QString hostPort) : m_hostPort(std::move(hostPort)) { ++exchangesUnderWay[m_hostPort]; }
    ~UnderWay()
    {
        if (--exchangesUnderWay[m_hostPort] <= 0)
            exchangesUnderWay.remove(m_hostPort);
    }
    UnderWay(const UnderWay &) = delete;
    UnderWay &operator=(const UnderWay &) = delete;

private:
    QString m_hostPort;
};

// The means to end each exchange under way, for cancelHttpExchangesTo.
struct Cancellable {
    QString hostPort;
    std::function<void()> cancel;
};
thread_local QHash<quint64, Cancellable> cancellables;
thread_local quint64 nextCancellable = 0;

// Stays registered for as long as the object lives. The id, not the host, is the key, because
// several exchanges with one host can run at the same time.
class CancelHook {
public:
    CancelHook(QString hostPort, std::function<void()> cancel) : m_id(++nextCancellable)
    {
        cancellables.insert(m_id, Cancellable{std::move(hostPort), std::move(cancel)});
    }
    ~CancelHook() { cancellables.remove(m_id); }
    CancelHook(const CancelHook &) = delete;
    CancelHook &operator=(const CancelHook &) = delete;

private:
    quint64 m_id;
};
} // namespace

int cancelHttpExchangesTo(const QStringList &hostPorts)
{
    QStringList wanted;
    // A name without a port means port 80, so an https exchange has to be given with its port, as
    // in "nas:443".
    for (const QString &hostPort : hostPorts)
        wanted << hostPortOf(QUrl(QStringLiteral("http://") + hostPort));
    // The functions are copied out first: a cancel can end the frame of its exchange, whose
    // CancelHook then removes itself from cancellables, and that must not happen during the walk
    // over it. The count returned is of exchanges asked to end.
    QList<std::function<void()>> chosen;
    for (const Cancellable &c : std::as_const(cancellables))
        if (wanted.contains(c.hostPort))
            chosen.append(c.cancel);
    for (const auto &cancel : chosen)
        cancel();
    return int(chosen.size());
}

namespace {
QString cancelledText(const QString &where)
{
    return QStringLiteral("cancelled: ") + where;
}
} // namespace

int httpExchangesInFlight(const QString &hostPort)
{
    if (!hostPort.isEmpty())
        return exchangesUnderWay.value(hostPortOf(QUrl(QStringLiteral("http://") + hostPort)));
    int n = 0;
    for (const int count : std::as_const(exchangesUnderWay))
        n += count;
    return n;
}

QCoro::Task<HttpResponse> HttpClient::sendOnce(const HttpRequest &given, bool *redirected, QUrl *location) const
{
    const UnderWay underWay(hostPortOf(given.url));
    // No request goes without a limit: a hung peer must not hold a connection
    // for ever. A streamed transfer ends when it stops moving, not when it is long.
    HttpRequest request = given;
    // An explicit total limit is kept, and then no idle limit is added. A transfer without one may
    // run for hours as long as bytes keep moving.
    if (request.timeout.count() <= 0) {
        const bool streamed = !request.downloadTo.isEmpty() || request.bodyDevice || request.multipart;
        if (!streamed)
            request.timeout = durations.httpDefault;
        else if (request.idleTimeout.count() <= 0)
            request.idleTimeout = durations.httpDefault;
    }
    // Both transports take request by reference, so this frame's copy has to live until the await
    // below ends.
    QCoro::Task<HttpResponse> sent = sendsPlain(request) ? sendOncePlain(request) : sendOnceManaged(request);
    HttpResponse response = co_await std::move(sent);
    // Any 3xx status with a Location counts; a relative one such as "/new" is resolved against the
    // URL just asked. Otherwise the two out values keep what send put there.
    if (response.status >= 300 && response.status < 400 && !response.header("Location").isEmpty()) {
        *redirected = true;
        *location = request.url.resolved(QUrl::fromEncoded(response.header("Location")));
    }
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::sendOncePlain(const HttpRequest &request) const
{
    // Deleted from the event loop: it may be inside its own call when this frame ends.
    std::unique_ptr<PlainHttpExchange, void (*)(PlainHttpExchange *)> exchange(new PlainHttpExchange(request), [](PlainHttpExchange *e) {
        e->discard(); // its callbacks point into this frame
        e->deleteLater();
    });
    PlainHttpExchange *raw = exchange.get();
    ResponseBodySink sink(request);
    raw->onBody = [&sink](const HttpResponse &head, QByteArrayView bytes) { return sink.take(head, bytes); };
    if (request.downloadProgress)
        raw->onDownloadProgress = [&sink, raw, cb = request.downloadProgress](qint64 done, qint64 total) {
            if (raw->head() && sink.reportsProgress(raw->head()->status))
                cb(done, total);
        };
    if (request.uploadProgress)
        raw->onUploadProgress = request.uploadProgress;

    const QString where = request.url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    // The timers and the cancel hook all end the exchange through abort, so each sets a flag to
    // tell afterwards which of them it was.
    bool timedOut = false;
    bool silent = false;
    QTimer timer;
    if (request.timeout.count() > 0) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, raw, [raw, &timedOut] {
            timedOut = true;
            raw->abort();
        });
        timer.start(request.timeout);
    }
    QTimer idle;
    if (request.idleTimeout.count() > 0) {
        idle.setSingleShot(true);
        QObject::connect(&idle, &QTimer::timeout, raw, [raw, &silent] {
            silent = true;
            raw->abort();
        });
        idle.start(request.idleTimeout);
        // Each sign of activity starts the countdown anew: with a limit of 30 s, a chunk every 10
        // s keeps it from firing however long the transfer takes.
        QObject::connect(raw, &PlainHttpExchange::activity, &idle, [&idle] { idle.start(); });
    }
    bool cancelled = false;
    // Registered before start so that the exchange can be cancelled from its first step. Being the
    // last local of this scope, the hook goes first when the frame ends, and no cancel can then
    // reach a flag that is gone.
    const CancelHook hook(hostPortOf(request.url), [raw, &cancelled] {
        cancelled = true;
        raw->abort();
    });
    raw->start();
    // start may already have finished the exchange; the signal would then be past and the await
    // would never resume.
    if (!raw->isFinished())
        co_await qCoro(raw, &PlainHttpExchange::finished);
    timer.stop();
    idle.stop();
    // The known causes are tested before raw->failed(), so that an exchange ended on purpose or by
    // a limit is not reported as some general network error.
    if (cancelled)
        throw HttpCancelledError(cancelledText(where));

    if (sink.tooLarge())
        throw FormatError(QStringLiteral("the answer of %1 is larger than %2 bytes").arg(where).arg(request.maxBodyBytes));
    if (sink.refused())
        throw BodyRefusedError(QStringLiteral("the answer of %1 was refused (status %2)").arg(where).arg(raw->head() ? raw->head()->status : 0));
    sink.throwIfStopped();
    if (timedOut)
        throw NetworkError(NetworkError::Kind::Timeout, QStringLiteral("time limit of %1 ms reached for %2").arg(request.timeout.count()).arg(where));
    if (silent)
        throw NetworkError(NetworkError::Kind::Timeout,
                           QStringLiteral("nothing came or went for %1 ms on %2").arg(request.idleTimeout.count()).arg(where));
    if (raw->failed())
        throw raw->error();
    HttpResponse response = *raw->head();
    sink.complete(response);
    response.body = sink.memoryBody();
    co_return response;
}

QCoro::Task<HttpResponse> HttpClient::sendOnceManaged(const HttpRequest &request) const
{
    QNetworkRequest qreq(request.url);
    // Set on each request because a manager handed to the constructor may follow redirects itself,
    // which would bypass the checks in send.
    qreq.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &h : request.headers)
        qreq.setRawHeader(h.first, h.second);

    // Multipart and device bodies are lent as bare pointers; the request keeps owning them while
    // Qt reads.
    QNetworkReply *raw = nullptr;
    if (request.multipart)
        raw = m_manager->sendCustomRequest(qreq, request.method, request.multipart.get());
    else if (request.bodyDevice)
        raw = m_manager->sendCustomRequest(qreq, request.method, request.bodyDevice.get());
    else if (request.method == "GET" && request.body.isEmpty())
        raw = m_manager->get(qreq);
    else if (request.method == "HEAD")
        raw = m_manager->head(qreq); // a custom HEAD would wait for a body
    else
        raw = m_manager->sendCustomRequest(qreq, request.method, request.body);

    // disconnect cuts the lambdas that refer to this frame; deleteLater is needed because the
    // frame may end inside a signal of the reply.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(raw, [](QNetworkReply *r) {
        r->disconnect();
        r->deleteLater();
    });
    QPointer<QNetworkReply> guard(raw);
    if (!request.downloadTo.isEmpty())
        raw->setReadBufferSize(downloadReadBuffer); // the network waits for the disk, not memory

    // Shared with the abort call, which may still be queued when this frame ends.
    auto timedOut = std::make_shared<bool>(false);
    auto silent = std::make_shared<bool>(false);
    auto abortLater = [guard](const std::shared_ptr<bool> &flag) {
        // Abort from the event loop rather than inside a signal of the reply
        // or a timer: the coroutine resumes within abort() and ends this frame.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, flag] {
                // The flag is set only if the abort really takes place. A reply that finished
                // while the call was queued keeps its result instead of turning into a timeout.
                if (guard && !guard->isFinished()) {
                    *flag = true;
                    guard->abort();
                }
            },
            Qt::QueuedConnection);
    };
    QTimer timer;
    if (request.timeout.count() > 0) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, raw, [timedOut, abortLater] { abortLater(timedOut); });
        timer.start(request.timeout);
    }
    QTimer idle;
    if (request.idleTimeout.count() > 0) {
        idle.setSingleShot(true);
        QObject::connect(&idle, &QTimer::timeout, raw, [silent, abortLater] { abortLater(silent); });
        idle.start(request.idleTimeout);
        auto stir = [&idle] { idle.start(); };
        QObject::connect(raw, &QNetworkReply::readyRead, &idle, stir);
        QObject::connect(raw, &QNetworkReply::uploadProgress, &idle, stir);
        QObject::connect(raw, &QNetworkReply::metaDataChanged, &idle, stir);
    }

    ResponseBodySink sink(request);
    auto head = [raw, &request] {
        HttpResponse h;
        h.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        h.headers = raw->rawHeaderPairs();
        h.url = request.url;
        return h;
    };
    // Once the sink has given up, later bytes are left unread. The abort then uses a throwaway
    // flag, because the sink's own state tells the reason afterwards.
    auto drain = [&] {
        if (!raw->isOpen() || sink.refused() || sink.stopped() || sink.tooLarge())
            return;
        const QByteArray chunk = raw->readAll();
        if (!chunk.isEmpty() && !sink.take(head(), chunk))
            abortLater(std::make_shared<bool>(false));
    };
    QObject::connect(raw, &QNetworkReply::readyRead, raw, drain);
    if (request.downloadProgress)
        QObject::connect(raw, &QNetworkReply::downloadProgress, raw, [&sink, raw, cb = request.downloadProgress](qint64 d, qint64 t) {
            // A file's progress is its body's: an error page's bytes are not the file.
            if (sink.reportsProgress(raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()))
                cb(d, t);
        });
    if (request.uploadProgress)
        QObject::connect(raw, &QNetworkReply::uploadProgress, raw, [cb = request.uploadProgress](qint64 d, qint64 t) {
            if (t > 0) // Qt ends with a (0, 0) report
                cb(d, t);
        });

    auto cancelled = std::make_shared<bool>(false);
    const CancelHook hook(hostPortOf(request.url), [cancelled, abortLater] { abortLater(cancelled); });
    if (!raw->isFinished()) {
        co_await qCoro(raw, &QNetworkReply::finished);
    }
    timer.stop();
    idle.stop();
    const QString where = request.url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo);
    // Tested before Qt's own error: an abort shows there as OperationCanceledError, which further
    // down becomes a retryable Socket failure if the headers had already arrived.
    if (*cancelled)
        throw HttpCancelledError(cancelledText(where));
    if (!guard)
        throw NetworkError(NetworkError::Kind::HttpClient, QStringLiteral("request was destroyed"));
    // Bytes that came in with the finish may still be in the reply's buffer.
    drain();

    const QVariant statusAttr = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (sink.tooLarge())
        throw FormatError(QStringLiteral("the answer of %1 is larger than %2 bytes").arg(where).arg(request.maxBodyBytes));
    if (sink.refused())
        throw BodyRefusedError(QStringLiteral("the answer of %1 was refused (status %2)").arg(where).arg(statusAttr.toInt()));
    sink.throwIfStopped();
    if (*timedOut)
        throw NetworkError(NetworkError::Kind::Timeout,
                           QStringLiteral("time limit of %1 ms reached for %2").arg(request.timeout.count()).arg(where));
    if (*silent)
        throw NetworkError(NetworkError::Kind::Timeout,
                           QStringLiteral("nothing came or went for %1 ms on %2").arg(request.idleTimeout.count()).arg(where));
    // No status means that no HTTP answer came. Only a refused connection or an unknown host sets
    // unsent; after a cut connection the server may already have acted.
    if (!statusAttr.isValid()) {
        const bool unsent = raw->error() == QNetworkReply::ConnectionRefusedError || raw->error() == QNetworkReply::HostNotFoundError;
        throw NetworkError(kindOf(raw->error()), QStringLiteral("%1 (%2)").arg(raw->errorString(), where), unsent);
    }
    // A connection cut after the headers is a socket failure, not an answer.
    if (raw->error() == QNetworkReply::RemoteHostClosedError || raw->error() == QNetworkReply::OperationCanceledError)
        throw NetworkError(NetworkError::Kind::Socket, raw->errorString());

    // A 404 or 500 also arrives here: Qt sets an error for it, but a status came, so it is
    // returned as a response and left to expectStatus or expectSuccess.
    HttpResponse response = head();
    sink.complete(response);
    response.body = sink.memoryBody();
    co_return response;
}

} // namespace varnok
