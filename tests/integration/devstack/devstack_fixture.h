#pragma once

#include "devstack.h"
#include "utilities/http_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include "fixtures/test_namespaces.h"

// An in-process devstack on a free loopback port with its own state folder,
// and plain HTTP calls to it the way the client makes them.
class DevstackTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts (again) on the same state folder, with these changes to the options.
    void startDevstack(const std::function<void(DevstackOptions &)> &configure = {});
    void stopDevstack();

    struct Call {
        QByteArray method = "GET";
        QString path; // with its query, already encoded
        QByteArray body;
        std::optional<QString> bearer; // none: no Authorization header
        std::optional<QString> apiKey; // none: the anon key
        QList<QPair<QByteArray, QByteArray>> headers;
        std::chrono::milliseconds timeout{5000};
    };
    HttpResponse call(Call call);
    HttpResponse get(const QString &path, const std::optional<QString> &bearer = {}, QList<QPair<QByteArray, QByteArray>> headers = {});
    HttpResponse send(const QByteArray &method, const QString &path, const QJsonValue &body, const std::optional<QString> &bearer = {},
                      QList<QPair<QByteArray, QByteArray>> headers = {});
    // Any path on the devstack, with no backend headers.
    HttpResponse raw(const QByteArray &method, const QString &path, const QByteArray &body = {},
                     QList<QPair<QByteArray, QByteArray>> headers = {});

    // Signs in and answers the whole session.
    QJsonObject signIn(const QString &email, const QString &password);
    QString demoToken();
    QString otherToken();
    QString serviceKey() const { return m_devstack->serviceRoleKey(); }

    static QJsonArray array(const HttpResponse &response);
    static QJsonObject object(const HttpResponse &response);
    // One field of every row, as text.
    static QStringList column(const QJsonArray &rows, const char *field);
    // Uploads to the "avatars" bucket the way the client does.
    HttpResponse upload(const QString &name, const QByteArray &bytes, const QString &bearer,
                        QList<QPair<QByteArray, QByteArray>> headers = {{"Content-Type", "image/png"}});
    // The error code of an answer in either body style of the auth server.
    static QString errorCode(const HttpResponse &response);

    Devstack &devstack() { return *m_devstack; }
    QString stateDir() const { return m_state.path(); }

    QTemporaryDir m_state;
    std::unique_ptr<Devstack> m_devstack;
};

QJsonObject jwtClaims(const QString &token);
