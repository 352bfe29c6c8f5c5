#include "backend/backend.h"

#include "http/mini_http_server.h"

Backend::Backend(const DevstackOptions &options) : m_options(options) {}

Backend::~Backend() = default;

void Backend::setBaseUrl(const QUrl &baseUrl)
{
    m_baseUrl = baseUrl;
}

bool Backend::open(const QString &path, bool reset, QString *error)
{
    return true;
}

void Backend::close() {}

void Backend::resetDemoData() {}

bool Backend::handle(const HttpServerRequest &request, HttpResponder &responder)
{
    return false;
}

PresentedCredentials Backend::credentialsOf(const HttpServerRequest &request) const
{
    return {QStringLiteral("none"), {}};
}

QString Backend::anonKey() const
{
    return {};
}

QString Backend::serviceRoleKey() const
{
    return {};
}

QJsonArray Backend::mailJson(const QString &recipient) const
{
    return {};
}

void Backend::clearMail() {}
