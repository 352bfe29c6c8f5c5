#pragma once

#include "backend/caller.h"
#include "backend/jwt.h"
#include "control/request_log.h"

namespace devstack {

struct HttpServerRequest;
class HttpResponder;

// What the service's API gateway and JWT checks do before a request reaches
// auth, tables or storage: a known apikey on every request, and the bearer
// token read as the caller.
class ApiGateway {
public:
    struct Bearer {
        enum class Status { Ok, Missing, Expired, Invalid };
        Status status = Status::Missing;
        Caller caller; // Ok: the token's caller; Missing: the apikey's role
        QString problem; // why an invalid token is invalid
    };

    explicit ApiGateway(const Jwt &jwt) : m_jwt(jwt) {}

    // False after answering 401 for a missing or unknown apikey.
    bool checkApiKey(const HttpServerRequest &request, HttpResponder &responder) const;
    // The "Authorization: Bearer" token, checked for signature and expiry only.
    Bearer bearer(const HttpServerRequest &request) const;
    PresentedCredentials describe(const HttpServerRequest &request) const;

    QString anonKey() const;
    QString serviceRoleKey() const;

private:
    static QString apiKeyOf(const HttpServerRequest &request);
    Caller callerFrom(const QJsonObject &claims) const;
    const Jwt &m_jwt;
};

} // namespace devstack
