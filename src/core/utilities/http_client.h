#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QUrl>
#include <QUrlQuery>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QIODevice;

namespace varnok {

using ProgressCallback = std::function<void(qint64 done, qint64 total)>;
struct HttpResponse;
// Where a download's body goes, decided from the answer's head: the offset
// in the file to write from (0 empties the file first), or none to refuse
// the body (the attempt then fails with BodyRefusedError).
using DownloadPlacement = std::function<std::optional<qint64>(const HttpResponse &head)>;

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::shared_ptr<QHttpMultiPart> multipart; // instead of body
    std::shared_ptr<QIODevice> bodyDevice;     // instead of body: streamed upload
    // Limit on the whole attempt, from connecting to the last byte; 0 = the
    // client's default, else `durations.httpDefault`. A streamed transfer
    // (downloadTo, bodyDevice, multipart) without its own limit instead ends
    // when nothing moved for that long.
    std::chrono::milliseconds timeout{0};
    // A write the server must not receive twice: sent by our own exchange on
    // a connection of its own, which the network stack never sends again
    // after a closed connection (plain HTTP only).
    bool sentAtMostOnce = false;
    // An answer kept in memory longer than this is cut off (FormatError);
    // answers streamed into a file have no cap.
    qint64 maxBodyBytes = defaultMaxBodyBytes;
    static constexpr qint64 defaultMaxBodyBytes = 8 << 20;
    // Limit on a silence: no byte sent or received for this long fails the
    // attempt as a time-out; 0 = none (a streamed transfer without a time
    // limit gets `durations.httpDefault`). For transfers, whose length has no bound.
    std::chrono::milliseconds idleTimeout{0};
    int maxRedirects = 5;
    ProgressCallback uploadProgress;
    ProgressCallback downloadProgress;
    // When set, a successful (2xx) body is streamed into this file instead of
    // memory (and its progress is reported; other answers' is not). Without a
    // placement the file is replaced only once the whole body has come.
    QString downloadTo;
    // With downloadTo: the body is written into the file in place as it comes,
    // where the placement says, and what came stays when the transfer breaks.
    DownloadPlacement downloadPlacement;
    // With downloadTo: the file may not grow past this many bytes (-1: no
    // limit of its own), and the disk keeps at least keepFreeBytes free. An
    // answer passing either, with or without a length, is ended there and
    // its file removed (DownloadLimitError).
    qint64 maxFileBytes = -1;
    qint64 keepFreeBytes = defaultKeepFreeBytes;
    static constexpr qint64 defaultKeepFreeBytes = qint64(64) << 20;

    void setHeader(const QByteArray &name, const QByteArray &value);
    QByteArray header(const QByteArray &name) const;
    void removeHeader(const QByteArray &name);

    static HttpRequest get(const QUrl &url, std::chrono::milliseconds timeout = {});
    static HttpRequest json(const QByteArray &method, const QUrl &url, const QJsonValue &body,
                            std::chrono::milliseconds timeout = {});
    static HttpRequest form(const QUrl &url, const QUrlQuery &fields, std::chrono::milliseconds timeout = {});
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QUrl url;

    bool isSuccess() const { return status >= 200 && status < 300; }
    QByteArray header(const QByteArray &name) const;
    // Parses the body as JSON; throws FormatError when it is not.
    QJsonDocument json() const;
    // Throws StatusError unless the status is the expected one.
    const HttpResponse &expectStatus(int expected) const;
    const HttpResponse &expectSuccess() const;
};

// Thin layer over QNetworkAccessManager: default headers per client ("a new
// HTTP client per call" means new settings, not a new connection pool),
// whole-attempt time limits, manual redirects that never carry the
// Authorization header to another origin, streamed downloads and uploads.
class HttpClient {
public:
    explicit HttpClient(QNetworkAccessManager *manager = nullptr);

    void setDefaultHeader(const QByteArray &name, const QByteArray &value);
    void setBearer(const QString &token);
    void setBasicAuth(const QString &user, const QString &password);
    void setDefaultTimeout(std::chrono::milliseconds timeout) { m_defaultTimeout = timeout; }

    QCoro::Task<HttpResponse> send(HttpRequest request) const;

    // The network manager shared by the calls made on the current thread.
    static QNetworkAccessManager *threadManager();

    // Whether a request goes over a connection of its own on this thread (plain
    // "http" file transfers) rather than through the network manager.
    static bool sendsPlain(const HttpRequest &request);

private:
    QCoro::Task<HttpResponse> sendOnce(const HttpRequest &request, bool *redirected, QUrl *location) const;
    QCoro::Task<HttpResponse> sendOncePlain(const HttpRequest &request) const;
    QCoro::Task<HttpResponse> sendOnceManaged(const HttpRequest &request) const;

    QNetworkAccessManager *m_manager;
    QList<QPair<QByteArray, QByteArray>> m_defaultHeaders;
    std::chrono::milliseconds m_defaultTimeout{0};
};

QByteArray jsonBytes(const QJsonValue &value);
bool sameOrigin(const QUrl &a, const QUrl &b);

} // namespace varnok
