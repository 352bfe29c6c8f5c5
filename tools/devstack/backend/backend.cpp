/*
 * Routes requests for the auth, rest and storage paths to their services, which share one store
 * and one gateway. A request passes the path match, then the API key check, then its service; an
 * exception from the service ends as a generic 500. The base URL has to be set before the store is
 * opened or reset, because seeding the demo data takes it along.
 */
#include "backend/backend.h"

#include "backend/api_gateway.h"
#include "backend/auth_service.h"
#include "backend/backend_store.h"
#include "backend/demo_seeder.h"
#include "backend/rest_service.h"
#include "backend/storage_service.h"
#include "http/mini_http_server.h"

#include <QFile>

namespace devstack {

// The services keep references to the store, gateway and options, so the member order in the class
// matters, and the options must outlive this object.
Backend::Backend(const DevstackOptions &options)
    : m_options(options), m_jwt(options.jwtSecret.toUtf8()), m_store(std::make_unique<BackendStore>()),
      m_gateway(std::make_unique<ApiGateway>(m_jwt)),
      m_auth(std::make_unique<AuthService>(*m_store, m_jwt, *m_gateway, m_options)),
      m_rest(std::make_unique<RestService>(*m_store, *m_gateway)),
      m_storage(std::make_unique<StorageService>(*m_store, *m_gateway))
{
}

// Defined here because the header only forward-declares the types its unique_ptrs delete.
Backend::~Backend() = default;

void Backend::setBaseUrl(const QUrl &baseUrl)
{
    m_baseUrl = baseUrl;
    m_auth->setBaseUrl(baseUrl);
}

bool Backend::open(const QString &path, bool reset, QString *error)
{
    try {
        if (reset) {
            // SQLite keeps recent writes in the side files, so a leftover "-wal" must not meet a
            // new database of the same name.
            for (const char *suffix : {"", "-wal", "-shm"})
                QFile::remove(path + QLatin1String(suffix));
        }
        if (m_store->open(path))
            DemoSeeder::seed(*m_store, *m_auth, *m_storage, {m_baseUrl, m_options.mailDomain, m_options.demoPassword});
        return true;
    } catch (const std::exception &e) {
        *error = QStringLiteral("cannot open the backend data \"%1\": %2").arg(path, QString::fromUtf8(e.what()));
        // A failed seed also lands here, so false always means a closed store.
        m_store->close();
        return false;
    }
}

void Backend::close()
{
    m_store->close();
}

void Backend::resetDemoData()
{
    m_store->wipe();
    DemoSeeder::seed(*m_store, *m_auth, *m_storage, {m_baseUrl, m_options.mailDomain, m_options.demoPassword});
}

bool Backend::handle(const HttpServerRequest &request, HttpResponder &responder)
{
    const QString &path = request.path;
    enum class Area { Auth, Rest, Storage } area;
    // The slash in the prefix keeps "/auth/v10" from matching "/auth/v1".
    if (path == QLatin1String("/auth/v1") || path.startsWith(QLatin1String("/auth/v1/")))
        area = Area::Auth;
    else if (path == QLatin1String("/rest/v1") || path.startsWith(QLatin1String("/rest/v1/")))
        area = Area::Rest;
    else if (path == QLatin1String("/storage/v1") || path.startsWith(QLatin1String("/storage/v1/")))
        area = Area::Storage;
    else
        return false;

    // True even when the key is refused: the path is the backend's, so the caller must not try it
    // elsewhere.
    if (!(area == Area::Storage && StorageService::isPublicRead(request)) && !m_gateway->checkApiKey(request, responder))
        return true;
    try {
        switch (area) {
        case Area::Auth:
            m_auth->handle(request, responder);
            break;
        case Area::Rest:
            m_rest->handle(request, responder);
            break;
        case Area::Storage:
            m_storage->handle(request, responder);
            break;
        }
    } catch (const std::exception &e) {
        // Nothing was committed: every write runs in a transaction that rolls back here.
        responder.respondJson(500, QByteArray(R"({"code":"XX000","message":"internal error"})"));
        qWarning("devstack backend: %s", e.what());
    }
    return true;
}

PresentedCredentials Backend::credentialsOf(const HttpServerRequest &request) const
{
    return m_gateway->describe(request);
}

QString Backend::anonKey() const
{
    return m_gateway->anonKey();
}

QString Backend::serviceRoleKey() const
{
    return m_gateway->serviceRoleKey();
}

QJsonArray Backend::mailJson(const QString &recipient)
{
    // A closed store gives an empty list here, where the store itself would throw.
    return m_store->isOpen() ? m_store->mailJson(recipient) : QJsonArray();
}

void Backend::clearMail()
{
    if (m_store->isOpen())
        m_store->clearMail();
}

} // namespace devstack
