/*
 * Runs a simulated home server inside the test process and gives the tests blocking HTTP calls to
 * it. The constructor starts the server and copies its bound ports back into m_config, from which
 * restart() builds the next server on the same ports and state folder. get() and post() sign in
 * when first needed and share one cached token, and their requests end up in call(). control()
 * instead goes through a second small listener that hands requests straight to the server object.
 */
#include "server_fixture.h"

#include "coordination_server.h"

#include "utilities/async.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

HttpResponse call(const HttpRequest &request)
{
    HttpClient client;
    HttpRequest copy = request;
    // A zero timeout counts as unset and becomes 20 seconds, so a silent server fails a test
    // instead of hanging it.
    if (copy.timeout.count() == 0)
        copy.timeout = std::chrono::seconds(20);
    auto task = client.send(copy);
    return blockOn(std::move(task));
}

HttpResponse getUrl(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    HttpRequest request = HttpRequest::get(url);
    for (const auto &[name, value] : headers)
        request.setHeader(name, value);
    return call(request);
}

CoordinationConfig testCoordinationConfig(const QString &stateDir)
{
    CoordinationConfig c;
    c.address = QHostAddress::LocalHost;
    c.apiPort = 0;
    c.controlPort = 0;
    c.stateDir = stateDir;
    return c;
}

// Trailing "=" padding is kept: "/" becomes "Lw==".
QByteArray base64Url(const QString &path)
{
    return path.toUtf8().toBase64(QByteArray::Base64UrlEncoding);
}

ServerFixture::ServerFixture(const Tweak &tweak)
{
    m_config.id = QStringLiteral("0b6f1d3e-2a4c-4f7e-9d1b-0000000000ff");
    m_config.hostname = QStringLiteral("test-server");
    m_config.address = QHostAddress::LocalHost;
    m_config.httpPort = 0;
    m_config.wsPort = 0;
    m_config.sshPort = 0;
    m_config.sshEnabled = false;
    m_config.lanCidr = QStringLiteral("127.0.0.1/8");
    m_config.overlayIp = QStringLiteral("127.0.0.1");
    m_config.overlayNamespace = QStringLiteral("test-ns");
    m_config.accounts = {testAdmin, testUser};
    m_config.stateDir = m_dir.path();
    m_config.rebootDelayMs = 1500;
    m_config.statusIntervalMs = 100;
    m_config.downloads.tickMs = 50;
    m_config.downloads.bytesPerSecond = 200 * 1024 * 1024;
    m_config.downloads.metadataMs = 300;
    m_config.downloads.seedMs = 600;
    // Runs after the defaults, so a test can override them, and before the server is built from
    // them.
    if (tweak)
        tweak(m_config);
    m_server = std::make_unique<HomeServer>(m_config);
    // Not an ASSERT, which cannot be used in a constructor.
    if (!m_server->start())
        ADD_FAILURE() << m_server->errorString().toStdString();
    m_config = m_server->config(); // with the ports it got
    // Control routes as the devstack's dispatcher hands them on: "/c" + rest.
    m_control.setHandler([this](const HttpServerRequest &request, HttpResponder responder) {
        // "/c/requests" becomes "/requests". m_server is looked up for each request, so the route
        // follows restart().
        m_server->handleControl(request.path.mid(2), request, PeerResponder(responder, {}, 0));
    });
    m_control.listen(QHostAddress::LocalHost);
}

// Members are destroyed in reverse order, so the server is gone before m_dir deletes its state
// folder.
ServerFixture::~ServerFixture() = default;

void ServerFixture::restart()
{
    // The old server must go first: the new one binds the same ports.
    m_server.reset();
    m_server = std::make_unique<HomeServer>(m_config);
    if (!m_server->start())
        ADD_FAILURE() << m_server->errorString().toStdString();
}

QUrl ServerFixture::url(const QString &pathAndQuery) const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_server->httpPort()).arg(pathAndQuery));
}

QString ServerFixture::token(const ServerAccount &account)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("username"), account.username);
    form.addQueryItem(QStringLiteral("password"), account.password);
    const HttpResponse response = call(HttpRequest::form(url(QStringLiteral("/auth/token")), form));
    EXPECT_EQ(response.status, 200) << response.body.toStdString();
    return response.json().object().value(QStringLiteral("access_token")).toString();
}

HttpResponse ServerFixture::get(const QString &pathAndQuery, const QList<QPair<QByteArray, QByteArray>> &headers)
{
    // Filled only while empty, so a revoked token stays in use.
    if (m_token.isEmpty())
        m_token = token();
    auto all = headers;
    all.append({"Authorization", "Bearer " + m_token.toUtf8()});
    return getUrl(url(pathAndQuery), all);
}

HttpResponse ServerFixture::post(const QString &path, const QJsonValue &body)
{
    if (m_token.isEmpty())
        m_token = token();
    HttpRequest request = HttpRequest::json("POST", url(path), body);
    request.setHeader("Authorization", "Bearer " + m_token.toUtf8());
    return call(request);
}

HttpResponse ServerFixture::control(const QByteArray &method, const QString &rest, const QJsonValue &body)
{
    HttpRequest request;
    request.method = method;
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/c%2").arg(m_control.port()).arg(rest));
    // Undefined means no body; a JSON null still counts as one.
    if (!body.isUndefined()) {
        request.body = toJsonBytes(body);
        request.setHeader("Content-Type", "application/json");
    }
    return call(request);
}

// Plain concatenation, so serverPath has to begin with "/".
QString ServerFixture::local(const QString &serverPath) const
{
    return m_server->treeRoot() + serverPath;
}
