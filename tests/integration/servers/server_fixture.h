#pragma once

#include "home_server.h"
#include "http/mini_http_server.h"
#include "utilities/http_client.h"

#include <QJsonValue>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include "fixtures/test_namespaces.h"

// The two accounts of a test server: an administrator and a plain user, both
// of the same backend user.
inline const QString testHomeName = QStringLiteral("5f0c6a2e8d4b4e219c7a3b1d2e4f6a01");
inline const ServerAccount testAdmin{QStringLiteral("demo"), QStringLiteral("pw:admin+1"), QStringLiteral("admin"), testHomeName};
inline const ServerAccount testUser{QStringLiteral("guest"), QStringLiteral("pw-user-2"), QStringLiteral("user"), testHomeName};

// Sends one request and waits for the answer.
HttpResponse call(const HttpRequest &request);
HttpResponse getUrl(const QUrl &url, const QList<QPair<QByteArray, QByteArray>> &headers = {});

// A simulated server on 127.0.0.1 with free ports, its state in a temporary folder.
class ServerFixture {
public:
    using Tweak = std::function<void(HomeServerConfig &)>;
    explicit ServerFixture(const Tweak &tweak = {});
    ~ServerFixture();

    HomeServer &server() { return *m_server; }
    HomeServerConfig config() const { return m_config; }
    // Stops and makes the server anew on the same state folder.
    void restart();

    QUrl url(const QString &pathAndQuery) const;
    QString token(const ServerAccount &account = testAdmin);
    HttpResponse get(const QString &pathAndQuery, const QList<QPair<QByteArray, QByteArray>> &headers = {});
    HttpResponse post(const QString &path, const QJsonValue &body);
    // A control route of this server, answered as the devstack would.
    HttpResponse control(const QByteArray &method, const QString &rest, const QJsonValue &body = QJsonValue(QJsonValue::Undefined));
    // The local file behind a server path.
    QString local(const QString &serverPath) const;
    QString stateDir() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    MiniHttpServer m_control;
    HomeServerConfig m_config;
    std::unique_ptr<HomeServer> m_server;
    QString m_token;
};

QByteArray base64Url(const QString &path);

namespace devstack { struct CoordinationConfig; }
// A coordination server's settings for 127.0.0.1 with free ports.
CoordinationConfig testCoordinationConfig(const QString &stateDir);
