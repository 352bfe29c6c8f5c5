#include "services/media/media_service.h"

#include "durations.h"
#include "models/db_server_manager.h"
#include "services/local_db/server.h"
#include "services/media/mpv_library.h"
#include "services/portal/portal_session.h"
#include "utilities/http_retry.h"
#include "utilities/logger.h"

namespace varnok {

MediaService::MediaService(DbServerManager &servers) : m_servers(servers), m_library(std::make_unique<MpvLibrary>()) {}

MediaService::~MediaService() = default;

std::unique_ptr<MpvPlayer> MediaService::makePlayer(bool video)
{
    MpvPlayer::Config config = m_playerConfig;
    config.video = config.video && video;
    return std::make_unique<MpvPlayer>(*m_library, config);
}

bool MediaService::isPlayerLibraryLoaded() const
{
    return m_library->isLoaded();
}

MpvPlayer::Headers MediaService::portalHeaders() const
{
    const std::shared_ptr<Server> server = m_servers.selectedServer();
    if (!server || !PortalSession::hasToken(*server))
        return {};
    registerSecret(*server->portalHttpToken);
    return {{QByteArrayLiteral("Authorization"), "Bearer " + server->portalHttpToken->toUtf8()}};
}

QCoro::Task<QByteArray> MediaService::fetchPicture(QUrl url, ProgressCallback progress)
{
    const std::shared_ptr<Server> server = m_servers.selectedServer();
    HttpClient client = server ? PortalSession::clientFor(*server) : HttpClient();
    HttpRequest request = HttpRequest::get(url, durations.pictureTimeout);
    request.downloadProgress = std::move(progress);
    QCoro::Task<HttpResponse> sent = sendWithRetry(client, request, retryOnNetworkErrors(3), ExpectStatus::exactly(200));
    const HttpResponse response = co_await std::move(sent);
    co_return response.body;
}

} // namespace varnok
