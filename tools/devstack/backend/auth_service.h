#pragma once

#include "backend/api_gateway.h"

#include <QJsonObject>
#include <QUrl>

#include <optional>

namespace devstack {

class BackendStore;
struct DevstackOptions;

// "/auth/v1": password sign-in, rotating refresh tokens, sign-up, recovery
// mail, the current user, password change and sign-out, answering as the
// service's auth server does (both error body styles).
class AuthService {
public:
    AuthService(BackendStore &store, const Jwt &jwt, const ApiGateway &gateway, const DevstackOptions &options);
    void setBaseUrl(const QUrl &baseUrl) { m_baseUrl = baseUrl; }

    void handle(const HttpServerRequest &request, HttpResponder &responder);

    // Used by the demo data and tests: a confirmed user with this id.
    void createUser(const QString &id, const QString &email, const QString &password, const QString &createdAt);

private:
    struct Failure {
        int status;
        QString code;
        QString message;
        QJsonObject extra;
    };
    using Outcome = std::optional<Failure>;

    void passwordGrant(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body);
    void refreshGrant(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body);
    void signUp(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body);
    void recover(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body);
    void verify(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body);
    void updateUser(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body,
                    const QVariantMap &user, const Caller &caller);
    void logout(const HttpServerRequest &request, HttpResponder &responder, const Caller &caller);

    // The signed-in user of the request's bearer token, or the failure to answer.
    std::optional<QVariantMap> requireUser(const HttpServerRequest &request, HttpResponder &responder, Caller *caller);

    QJsonObject newSession(const QVariantMap &user, const QString &sessionId);
    QJsonObject startSession(const QVariantMap &user);
    QString issueRefreshToken(const QString &sessionId, const QString &userId);
    QJsonObject userJson(const QVariantMap &row) const;
    std::optional<QVariantMap> userById(const QString &id);
    std::optional<QVariantMap> userByEmail(const QString &email);
    static std::optional<Failure> checkPassword(const QString &password);
    static bool isValidEmail(const QString &email);
    // The link a mail of this type carries.
    QString verifyLink(const QString &token, const char *type) const;

    void fail(const HttpServerRequest &request, HttpResponder &responder, const Failure &failure) const;
    void fail(const HttpServerRequest &request, HttpResponder &responder, int status, const QString &code,
              const QString &message) const;

    BackendStore &m_store;
    const Jwt &m_jwt;
    const ApiGateway &m_gateway;
    const DevstackOptions &m_options;
    QUrl m_baseUrl;
};

} // namespace devstack
