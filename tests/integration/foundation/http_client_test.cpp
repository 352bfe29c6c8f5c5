/*
 * Exercises HttpClient against servers that live in the test process: a scriptable MiniHttpServer
 * for ordinary exchanges, and bare TCP sockets where the exact bytes or their timing matter. A
 * test sets the handler, sends a request through blockOn(), then compares the response with what
 * the server recorded. Servers and client share one thread, so waiting has to keep the event loop
 * running. The cases cover time limits, error kinds, body encodings, redirects, and downloads and
 * uploads that go through files or devices.
 */
#include "fixtures/test_support.h"
#include "http/mini_http_server.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/http_client.h"
#include "utilities/multipart_file_device.h"

#include <QBuffer>
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include "fixtures/test_namespaces.h"

using namespace std::chrono_literals;

namespace {

// Keeps a record of the requests that reach its server, in order of arrival, and hands each one to
// a replaceable handler.
class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
        // The request is recorded before the handler runs, so it is there even if the handler
        // drops the connection. The handler member is looked up on each call, which lets a test
        // assign a new one after SetUp().
        server.setHandler([this](const HttpServerRequest &r, HttpResponder responder) {
            requests.append(r);
            handler(r, responder);
        });
    }
    QUrl url(const QString &path, MiniHttpServer *s = nullptr) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg((s ? s : &server)->port()).arg(path));
    }

    MiniHttpServer server;
    QList<HttpServerRequest> requests;
    std::function<void(const HttpServerRequest &, HttpResponder &)> handler = [](const HttpServerRequest &, HttpResponder &r) {
        r.respond(200, "ok");
    };
};

// The URL is taken by value because the coroutine outlives the call that starts it. The client
// sits in the coroutine frame and so lives until its answer has arrived.
QCoro::Task<int> sendOne(QUrl url)
{
    HttpRequest r = HttpRequest::json("POST", url, QJsonValue(QStringLiteral("x")), 3000ms);
    HttpClient client;
    const HttpResponse response = co_await client.send(r);
    co_return response.status;
}

} // namespace

TEST_F(HttpClientTest, ManyConcurrentRequestsAllComplete)
{
    // Differs from the default 200, so the count of good answers cannot come from the default
    // handler.
    handler = [](const HttpServerRequest &, HttpResponder &r) { r.respond(204); };
    int done = 0, ok = 0;
    const int n = 120;
    for (int i = 0; i < n; ++i) {
        // The lambda captures nothing and gets everything as parameters: those are copied into the
        // coroutine frame, while captures would die with the temporary lambda at the end of this
        // statement.
        startDetached([](QUrl u, int *d, int *o) -> QCoro::Task<> {
            const int status = co_await sendOne(u);
            *o += status == 204;
            // Counted last, so once done reaches n the ok count is final as well. A send that
            // throws skips this line, and the wait below then runs into its limit and prints how
            // far it got.
            ++*d;
        }(url(QStringLiteral("/p")), &done, &ok));
    }
    EXPECT_TRUE(waitUntil([&] { return done == n; }, 10s)) << done;
    EXPECT_EQ(ok, n);
}

TEST_F(HttpClientTest, TheTimeLimitCoversTheWholeAttemptNotJustSilence)
{
    // A server that keeps trickling bytes never looks idle, yet the attempt must end.
    QTcpServer trickle;
    ASSERT_TRUE(trickle.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> sockets;
    QTimer drip;
    QObject::connect(&trickle, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = trickle.nextPendingConnection();
        // Promises 100000 bytes, which at one byte per 50 ms would take about 5000 s. Within the
        // 400 ms limit only about eight arrive, yet no gap is long enough to look like silence.
        s->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        sockets << s;
    });
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (auto *s : sockets)
            s->write("x");
    });
    drip.start(50);
    const QUrl u(QStringLiteral("http://127.0.0.1:%1/slow").arg(trickle.serverPort()));
    HttpClient client;
    const auto started = std::chrono::steady_clock::now();
    try {
        blockOn(client.send(HttpRequest::get(u, 400ms)));
        FAIL() << "expected a time-out";
    } catch (const NetworkError &e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::Timeout);
    }
    // Wide room over the 400 ms for a slow machine, and still far below the time the full body
    // would need.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(HttpClientTest, ErrorKindsForRefusedAndCutConnections)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Listening first makes the system pick a free port. The number has to be read before close(),
    // since a server that is not listening reports port 0; after it, a connection to that port is
    // refused.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    HttpClient client;
    try {
        blockOn(client.send(HttpRequest::get(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)), 2s)));
        FAIL();
    } catch (const NetworkError &e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::Socket);
        EXPECT_TRUE(isTransientNetworkError(e));
    }
    handler = [](const HttpServerRequest &, HttpResponder &r) { r.dropConnection(); };
    try {
        blockOn(client.send(HttpRequest::get(url(QStringLiteral("/drop")), 2s)));
        FAIL();
    } catch (const NetworkError &e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::Socket);
    }
}

// An error status does not throw by itself: send() returns the 503 like any answer, and only
// expectStatus() or json() turns it into an exception when the caller asks.
TEST_F(HttpClientTest, StatusCodesAreAnswersAndJsonIsCheckedOnDemand)
{
    handler = [](const HttpServerRequest &r, HttpResponder &responder) {
        if (r.path == QLatin1String("/bare"))
            responder.respondJson(200, "true");
        else
            responder.respond(503, "busy");
    };
    HttpClient client;
    const HttpResponse busy = blockOn(client.send(HttpRequest::get(url(QStringLiteral("/x")))));
    EXPECT_EQ(busy.status, 503);
    EXPECT_THROW(busy.expectStatus(200), StatusError);
    EXPECT_THROW(busy.json(), FormatError);
    const HttpResponse bare = blockOn(client.send(HttpRequest::get(url(QStringLiteral("/bare")))));
    // A bare JSON value comes back wrapped in an array, so the body "true" is read as element 0.
    EXPECT_TRUE(bare.json().array().at(0).toBool());
}

TEST_F(HttpClientTest, BodiesAndHeaders)
{
    HttpClient client;
    client.setBearer(QStringLiteral("tok-1"));
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("username"), QStringLiteral("a b+c&d"));
    form.addQueryItem(QStringLiteral("password"), QStringLiteral("p=1"));
    blockOn(client.send(HttpRequest::form(url(QStringLiteral("/auth/token")), form)));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].header("content-type"), QByteArray("application/x-www-form-urlencoded"));
    // In form encoding a space becomes '+', so a real '+' has to travel as %2B. '&' and '=' inside
    // a value become %26 and %3D, or they would split the fields.
    EXPECT_EQ(requests[0].body, QByteArray("username=a+b%2Bc%26d&password=p%3D1"));
    EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer tok-1"));

    blockOn(client.send(HttpRequest::json("PATCH", url(QStringLiteral("/j")), QJsonObject{{QStringLiteral("a"), 1}})));
    EXPECT_EQ(requests[1].method, QByteArray("PATCH"));
    EXPECT_EQ(requests[1].body, QByteArray("{\"a\":1}"));

    auto multipart = std::make_shared<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\"; filename=\"a.txt\""));
    // 15 bytes of text plus 2 MiB of filler, so the multipart body is larger than 2097152 bytes
    // even without its part headers. The progress check at the end relies on that.
    part.setBody("hello multipart" + QByteArray(2 * 1024 * 1024, 'm'));
    multipart->append(part);
    HttpRequest upload;
    upload.method = "POST";
    upload.url = url(QStringLiteral("/up"));
    upload.multipart = multipart;
    qint64 sent = 0;
    // Each report overwrites the one before, so the final check sees the last.
    upload.uploadProgress = [&](qint64 done, qint64) { sent = done; };
    blockOn(client.send(upload));
    // Only the fixed prefix is compared, as the boundary after it is generated.
    EXPECT_TRUE(requests[2].header("content-type").startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(requests[2].body.contains("hello multipart"));
    EXPECT_GT(sent, 2 * 1024 * 1024);
}

TEST_F(HttpClientTest, StreamsADownloadIntoAFileWithProgressAndKeepsErrorsInMemory)
{
    const QByteArray payload(3 * 1024 * 1024, 'v');
    handler = [&](const HttpServerRequest &r, HttpResponder &responder) {
        if (r.path == QLatin1String("/missing")) {
            responder.respond(404, "no such file");
            return;
        }
        auto buffer = std::make_unique<QBuffer>();
        // The data has to be set before open(): QBuffer ignores setData() while it is open.
        buffer->setData(payload);
        buffer->open(QIODevice::ReadOnly);
        responder.respondStream(200, {}, std::move(buffer), payload.size());
    };
    QTemporaryDir dir;
    HttpRequest r = HttpRequest::get(url(QStringLiteral("/file")), 10s);
    r.downloadTo = dir.filePath(QStringLiteral("out.bin"));
    QList<qint64> progress;
    r.downloadProgress = [&](qint64 done, qint64) { progress << done; };
    HttpClient client;
    const HttpResponse ok = blockOn(client.send(r));
    EXPECT_EQ(ok.status, 200);
    // With downloadTo set, a good answer goes to the file and leaves the body in memory empty.
    EXPECT_TRUE(ok.body.isEmpty());
    QFile f(r.downloadTo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.size(), payload.size());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), payload.size());

    // The same kind of request with a 404: the error text comes back in the body and no file
    // appears, so an error message cannot be taken for the download.
    HttpRequest missing = HttpRequest::get(url(QStringLiteral("/missing")));
    missing.downloadTo = dir.filePath(QStringLiteral("missing.bin"));
    const HttpResponse notFound = blockOn(client.send(missing));
    EXPECT_EQ(notFound.status, 404);
    EXPECT_EQ(notFound.body, QByteArray("no such file"));
    EXPECT_FALSE(QFile::exists(missing.downloadTo));
}

TEST_F(HttpClientTest, RedirectsKeepAuthorizationOnlyWithinTheOrigin)
{
    MiniHttpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost));
    // A marker that tells "no header sent" from "no request came": if the redirect were not
    // followed, the text would stay and the check for an empty value would fail.
    QByteArray otherAuth = "unset";
    other.setHandler([&](const HttpServerRequest &r, HttpResponder responder) {
        otherAuth = r.header("authorization");
        responder.respond(200, "elsewhere");
    });
    handler = [&](const HttpServerRequest &r, HttpResponder &responder) {
        if (r.path == QLatin1String("/away"))
            responder.respond(302, {}, {{"Location", url(QStringLiteral("/landed"), &other).toEncoded()}});
        else if (r.path == QLatin1String("/near"))
            responder.respond(307, {}, {{"Location", "/landed"}});
        else
            responder.respond(200, "here");
    };
    HttpClient client;
    client.setBearer(QStringLiteral("secret-token"));
    const HttpResponse away = blockOn(client.send(HttpRequest::get(url(QStringLiteral("/away")))));
    EXPECT_EQ(away.body, QByteArray("elsewhere"));
    EXPECT_TRUE(otherAuth.isEmpty()) << otherAuth.toStdString();

    const HttpResponse near = blockOn(client.send(HttpRequest::json("POST", url(QStringLiteral("/near")), QJsonObject{})));
    EXPECT_EQ(near.body, QByteArray("here"));
    EXPECT_EQ(requests.last().path, QStringLiteral("/landed"));
    EXPECT_EQ(requests.last().method, QByteArray("POST")); // 307 keeps the method and body
    EXPECT_EQ(requests.last().header("authorization"), QByteArray("Bearer secret-token"));
}

namespace {

// A peer that answers every connection with the same raw bytes, then closes.
class RawPeer {
public:
    // The answer is kept as given, with no headers added, so a test controls the framing down to
    // the byte. The slots capture this, so the peer must stay alive until the exchange is over.
    explicit RawPeer(QByteArray answer) : m_answer(std::move(answer))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_request += socket->readAll();
                // The request head may arrive in pieces, so the bytes are collected until the
                // blank line that ends it.
                if (!m_request.contains("\r\n\r\n") || m_answered)
                    return;
                m_answered = true;
                socket->write(m_answer);
                // Closes only after the pending bytes are written. The answer that runs "until the
                // end" and the one cut short both depend on this close.
                socket->disconnectFromHost();
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/f").arg(m_server.serverPort())); }
    QByteArray request() const { return m_request; }

private:
    QTcpServer m_server;
    QByteArray m_answer;
    QByteArray m_request;
    // Belongs to the peer, not to a connection, and is not reset: one peer gives its answer once,
    // so tests create a new peer for each request.
    bool m_answered = false;
};

} // namespace

TEST_F(HttpClientTest, PlainTransfersReadEveryFramingOfAnAnswer)
{
    struct Case {
        const char *what;
        QByteArray answer;
        QByteArray file;
        qint64 total; // as progress reports it
    };
    // In the first case chunks of 5 and 6 bytes join to "hello world"; the sizes, the ";ext=1"
    // extension and the X-T trailer must stay out of the file. Progress gives -1 as the total
    // where no Content-Length announces one. In the last case the 100 answer is skipped and the
    // 200 after it counts.
    const QList<Case> cases{
        {"chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-T: 1\r\n\r\n",
         "hello world", -1},
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", "body", 4},
        {"until the end", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end", "to the end", -1},
        {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", 2},
    };
    QTemporaryDir dir;
    for (const Case &c : cases) {
        RawPeer peer(c.answer);
        HttpRequest r = HttpRequest::get(peer.url(), 10s);
        // All cases share one file name, so a shorter body also has to replace a longer earlier
        // one completely: "body" must not keep the tail of "hello world".
        r.downloadTo = dir.filePath(QStringLiteral("out.bin"));
        // Makes sure the plain transfer path is the one under test; on any other path these
        // framings would prove nothing about it.
        ASSERT_TRUE(HttpClient::sendsPlain(r));
        // None of the cases expects 0, so a transfer that reports no progress fails the comparison
        // below.
        qint64 total = 0;
        r.downloadProgress = [&](qint64, qint64 t) { total = t; };
        const HttpResponse response = blockOn(HttpClient().send(r));
        EXPECT_EQ(response.status, 200) << c.what;
        QFile f(r.downloadTo);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << c.what;
        EXPECT_EQ(f.readAll(), c.file) << c.what;
        EXPECT_EQ(total, c.total) << c.what;
        EXPECT_TRUE(peer.request().startsWith("GET /f HTTP/1.1\r\n")) << c.what;
    }

    // Cut short: a socket failure; in place, what came stays for a later range.
    RawPeer cut("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this");
    HttpRequest r = HttpRequest::get(cut.url(), 10s);
    r.downloadTo = dir.filePath(QStringLiteral("part.bin"));
    // The placement sees the answer and returns the file offset where its body goes. Here that is
    // 0, in place; nine of the promised 100 bytes arrive, and they must still be in the file after
    // the error.
    r.downloadPlacement = [](const HttpResponse &) { return std::optional<qint64>(0); };
    try {
        blockOn(HttpClient().send(r));
        ADD_FAILURE() << "a cut answer was taken as whole";
    } catch (const NetworkError &e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::Socket);
    }
    QFile part(r.downloadTo);
    ASSERT_TRUE(part.open(QIODevice::ReadOnly));
    EXPECT_EQ(part.readAll(), "only this");

    // A placement that refuses the body: nothing is written over the file.
    RawPeer other("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 9-99/500\r\nContent-Length: 4\r\n\r\nnope");
    HttpRequest refused = HttpRequest::get(other.url(), 10s);
    // Aims at the partial file from above, so any byte of "nope" written there would show.
    refused.downloadTo = r.downloadTo;
    // An empty optional refuses the body, and send() reports that with its own error type instead
    // of a network error.
    refused.downloadPlacement = [](const HttpResponse &) { return std::optional<qint64>(); };
    EXPECT_THROW(blockOn(HttpClient().send(refused)), BodyRefusedError);
    // The first readAll() left this handle at the end of the file, so it is moved back before
    // reading again.
    part.seek(0);
    EXPECT_EQ(part.readAll(), "only this");
}

TEST_F(HttpClientTest, APlainUploadStreamsItsBodyDeviceWithALength)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("src.bin"));
    // Left uninitialized because the loop fills every byte. The extra 11 bytes keep the size from
    // being a multiple of a round block size, so the last block is a partial one.
    QByteArray data(3 * 1024 * 1024 + 11, Qt::Uninitialized);
    // With i * 7 alone the bytes would repeat every 256; i / 1000 shifts the pattern, so a lost or
    // swapped block is noticed. Byte 1000 is 7001, cut to 89.
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 7 + i / 1000);
    QFile out(source);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(data);
    // Closed before the form is made, so that the whole file is on disk when the device reads it.
    out.close();
    auto form = std::make_shared<MultipartFileDevice>(QList<QPair<QString, QString>>{{QStringLiteral("dir"), QStringLiteral("/x")}},
                                                      QStringLiteral("files"), QStringLiteral("\u591c \"a\".bin"), source);
    ASSERT_TRUE(form->open(QIODevice::ReadOnly));
    HttpRequest upload;
    upload.method = "POST";
    upload.url = url(QStringLiteral("/up"));
    upload.bodyDevice = form;
    // The boundary in this header must be the one the device writes between its parts, so the
    // value is taken from the device.
    upload.setHeader("Content-Type", form->contentType());
    QList<qint64> sent;
    upload.uploadProgress = [&](qint64 done, qint64 total) {
        // The total is the size of the whole form, with field, part headers and closing boundary,
        // and so larger than the file.
        EXPECT_EQ(total, form->size());
        sent << done;
    };
    ASSERT_TRUE(HttpClient::sendsPlain(upload));
    HttpClient client;
    client.setBearer(QStringLiteral("tok"));
    // Twice: an attempt after another reads the body again from its start.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Cleared so that the last report checked below belongs to this attempt.
        sent.clear();
        EXPECT_EQ(blockOn(client.send(upload)).status, 200);
        // The reference is valid until the next request is appended, which does not happen before
        // the next round.
        const HttpServerRequest &got = requests.last();
        EXPECT_EQ(got.header("content-length").toLongLong(), form->size());
        EXPECT_EQ(got.header("authorization"), QByteArray("Bearer tok"));
        EXPECT_EQ(got.body.size(), form->size());
        EXPECT_TRUE(got.body.contains("name=\"dir\"\r\n\r\n/x\r\n"));
        // The name is sent in two forms: plain UTF-8 with the quotes escaped by backslashes, and
        // percent-encoded in filename*, where the space is %20 and each quote %22.
        EXPECT_TRUE(got.body.contains("filename=\"\xe5\xa4\x9c \\\"a\\\".bin\"; filename*=UTF-8''%E5%A4%9C%20%22a%22.bin"));
        // The source bytes must occur as one unbroken run, which also checks their order.
        EXPECT_TRUE(got.body.contains(data));
        EXPECT_TRUE(got.body.endsWith("--\r\n"));
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last(), form->size());
    }
}
