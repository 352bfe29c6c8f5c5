#pragma once

#include "backend/jwt.h"
#include "control/request_log.h"
#include "devstack_options.h"

#include <QJsonArray>
#include <QUrl>

#include <memory>

namespace devstack {

struct HttpServerRequest;
class HttpResponder;
class ApiGateway;
class AuthService;
class BackendStore;
class RestService;
class StorageService;

// The cloud backend stand-in: authentication, tables and procedures, storage,
// all in the real service's wire format, with the data in SQLite.
class Backend {
public:
    explicit Backend(const DevstackOptions &options);
    ~Backend();

    void setBaseUrl(const QUrl &baseUrl);
    // Opens (or creates) the database; a fresh or reset one gets the demo data.
    bool open(const QString &path, bool reset, QString *error);
    void close();
    void resetDemoData();

    // Answers the backend's paths; false for any other path.
    bool handle(const HttpServerRequest &request, HttpResponder &responder);
    PresentedCredentials credentialsOf(const HttpServerRequest &request) const;

    QString anonKey() const;
    QString serviceRoleKey() const;
    QJsonArray mailJson(const QString &recipient = {});
    void clearMail();
    BackendStore &store() { return *m_store; }
    AuthService &auth() { return *m_auth; }
    StorageService &storage() { return *m_storage; }

private:
    const DevstackOptions &m_options;
    QUrl m_baseUrl;
    Jwt m_jwt;
    std::unique_ptr<BackendStore> m_store;
    std::unique_ptr<ApiGateway> m_gateway;
    std::unique_ptr<AuthService> m_auth;
    std::unique_ptr<RestService> m_rest;
    std::unique_ptr<StorageService> m_storage;
};

} // namespace devstack
