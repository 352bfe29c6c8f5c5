#pragma once

#include "control/request_log.h"
#include "devstack_options.h"

#include <QJsonArray>
#include <QUrl>

#include <memory>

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
    QJsonArray mailJson(const QString &recipient = {}) const;
    void clearMail();

private:
    const DevstackOptions &m_options;
    QUrl m_baseUrl;
};
