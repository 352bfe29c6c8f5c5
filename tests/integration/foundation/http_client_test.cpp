#include "fixtures/test_support.h"
#include "http/mini_http_server.h"
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/http_client.h"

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

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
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
    handler = [](const HttpServerRequest &, HttpResponder &r) { r.respond(204); };
    int done = 0, ok = 0;
    const int n = 120;
    for (int i = 0; i < n; ++i) {
        startDetached([](QUrl u, int *d, int *o) -> QCoro::Task<> {
            const int status = co_await sendOne(u);
            *o += status == 204;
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
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(HttpClientTest, ErrorKindsForRefusedAndCutConnections)
{
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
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
    EXPECT_EQ(requests[0].body, QByteArray("username=a+b%2Bc%26d&password=p%3D1"));
    EXPECT_EQ(requests[0].header("authorization"), QByteArray("Bearer tok-1"));

    blockOn(client.send(HttpRequest::json("PATCH", url(QStringLiteral("/j")), QJsonObject{{QStringLiteral("a"), 1}})));
    EXPECT_EQ(requests[1].method, QByteArray("PATCH"));
    EXPECT_EQ(requests[1].body, QByteArray("{\"a\":1}"));

    auto multipart = std::make_shared<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"file\"; filename=\"a.txt\""));
    part.setBody("hello multipart" + QByteArray(2 * 1024 * 1024, 'm'));
    multipart->append(part);
    HttpRequest upload;
    upload.method = "POST";
    upload.url = url(QStringLiteral("/up"));
    upload.multipart = multipart;
    qint64 sent = 0;
    upload.uploadProgress = [&](qint64 done, qint64) { sent = done; };
    blockOn(client.send(upload));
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
    EXPECT_TRUE(ok.body.isEmpty());
    QFile f(r.downloadTo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.size(), payload.size());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last(), payload.size());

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
