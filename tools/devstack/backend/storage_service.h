#pragma once

#include "backend/api_gateway.h"

#include <QByteArray>
#include <QString>

namespace devstack {

class BackendStore;

// "/storage/v1": the public bucket "avatars" with uploads by signed-in users
// and public downloads, answering as the service's storage server does
// (HTTP 400 with the real status inside the body for most failures).
class StorageService {
public:
    StorageService(BackendStore &store, const ApiGateway &gateway);

    // Public downloads need no apikey; everything else does.
    static bool isPublicRead(const HttpServerRequest &request);
    void handle(const HttpServerRequest &request, HttpResponder &responder);

    // Puts an object in place without any check (demo data).
    void putObject(const QString &bucket, const QString &name, const QByteArray &data, const QString &contentType,
                   const QString &owner);

    static constexpr qint64 maxObjectSize = 50LL * 1024 * 1024;

private:
    void upload(const HttpServerRequest &request, HttpResponder &responder, const QString &bucket, const QString &name);
    void download(const HttpServerRequest &request, HttpResponder &responder, const QString &bucket, const QString &name);
    void remove(const HttpServerRequest &request, HttpResponder &responder, const QString &bucket, const QString &name);
    static void fail(HttpResponder &responder, const QString &statusCode, const QString &error, const QString &message);
    static bool isKnownBucket(const QString &bucket);

    BackendStore &m_store;
    const ApiGateway &m_gateway;
};

} // namespace devstack
