/*
 * Decides which requests carry a server's bearer token, and makes players that share one libmpv.
 * The token rule rests on a single address test: serverFor finds the owner of an address with it,
 * portalHeaders builds a player's headers only after it, and fetchPicture picks its client by it.
 */
#include "services/media/media_service.h"

#include "durations.h"
#include "services/local_db/server.h"
#include "services/media/mpv_library.h"
#include "services/portal/portal_session.h"
#include "utilities/http_retry.h"
#include "utilities/logger.h"

namespace varnok {

MediaService::MediaService(ServerSource servers) : m_servers(std::move(servers)), m_library(std::make_unique<MpvLibrary>()) {}

MediaService::~MediaService() = default;

std::unique_ptr<MpvPlayer> MediaService::makePlayer(bool video)
{
    MpvPlayer::Config config = m_playerConfig;
    // The argument can only take video away: with video off in the configuration, passing true
    // still gives a player without it.
    config.video = config.video && video;
    return std::make_unique<MpvPlayer>(*m_library, config);
}

bool MediaService::isPlayerLibraryLoaded() const
{
    return m_library->isLoaded();
}

namespace {

bool isPortalAddress(const Server &server, const QUrl &url)
{
    if (url.scheme() != QLatin1String("http") || !server.portalHttp || server.portalHttp->isEmpty())
        return false;
    const QUrl portal(QStringLiteral("http://") + *server.portalHttp);
    return portal.isValid() && url.host().compare(portal.host(), Qt::CaseInsensitive) == 0 && url.port(80) == portal.port(80);
}

} // namespace

std::shared_ptr<Server> MediaService::serverFor(const QUrl &url) const
{
    const QList<std::shared_ptr<Server>> listed = m_servers ? m_servers() : QList<std::shared_ptr<Server>>{};
    // When two servers share a portal address, the first one listed wins.
    for (const std::shared_ptr<Server> &server : listed)
        if (server && isPortalAddress(*server, url))
            return server;
    return nullptr;
}

MpvPlayer::Headers MediaService::portalHeaders(const Server &server, const QUrl &url)
{
    if (!PortalSession::hasToken(server) || !isPortalAddress(server, url))
        return {};
    registerSecret(*server.portalHttpToken);
    return {{QByteArrayLiteral("Authorization"), "Bearer " + server.portalHttpToken->toUtf8()}};
}

QCoro::Task<QByteArray> MediaService::fetchPicture(std::shared_ptr<Server> server, QUrl url, ProgressCallback progress)
{
    HttpClient client = server && isPortalAddress(*server, url) ? PortalSession::clientFor(*server) : HttpClient();
    HttpRequest request = HttpRequest::get(url, durations.pictureTimeout);
    request.downloadProgress = std::move(progress);
    // The client and request are locals of the coroutine, so they stay alive until the send has
    // finished.
    QCoro::Task<HttpResponse> sent = sendWithRetry(client, request, retryOnNetworkErrors(3), ExpectStatus::exactly(200));
    const HttpResponse response = co_await std::move(sent);
    co_return response.body;
}

} // namespace varnok
