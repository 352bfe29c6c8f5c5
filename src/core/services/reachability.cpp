#include "services/reachability.h"

#include "durations.h"
#include "globals.h"
#include "models/server_texts.h"
#include "services/local_db/server.h"
#include "utilities/errors.h"
#include "utilities/http_retry.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

namespace varnok {

namespace {

constexpr auto portalHttpPort = "8000";

// One GET with a plain client, retried as the options say.
QCoro::Task<HttpResponse> probe(QUrl url, std::chrono::milliseconds timeout, RetryOptions options)
{
    return sendWithRetry(HttpClient(), HttpRequest::get(url, timeout), std::move(options));
}

} // namespace

QCoro::Task<> Reachability::checkServerConnectivity(std::shared_ptr<Server> server)
{
    // Each probe starts, its state is cleared at once, and set from its answer.
    QCoro::Task<bool> lan = checkLanConnectivity(server);
    updateServerStatus(*server, ServerState::lan, false);
    QCoro::Task<bool> wan = checkWanConnectivity();
    updateServerStatus(*server, ServerState::wan, false);
    const bool onLan = co_await std::move(lan);
    updateServerStatus(*server, ServerState::lan, onLan);
    const bool online = co_await std::move(wan);
    updateServerStatus(*server, ServerState::wan, online);
    logger->t(QStringLiteral("Connectivity checked: ") + server->supabaseId.value_or(QStringLiteral("null")) + QStringLiteral(" - ")
              + statesText(server->states));
}

QCoro::Task<bool> Reachability::checkLanConnectivity(std::shared_ptr<Server> server)
{
    const std::optional<QString> candidates[] = {server->eth0CidrV4, server->eth0CidrV6, server->eth1CidrV4,
                                                 server->eth1CidrV6, server->wlan0CidrV4, server->wlan0CidrV6};
    QStringList addresses;
    for (const auto &candidate : candidates) {
        logger->t(QStringLiteral("check lan on ") + candidate.value_or(QStringLiteral("null")));
        if (!candidate || candidate->isEmpty())
            continue;
        addresses << candidate->section(QLatin1Char('/'), 0, 0);
    }
    if (addresses.isEmpty()) {
        logger->w(QStringLiteral("No lan ports available for server ") + server->supabaseId.value_or(QStringLiteral("null")));
        co_return false;
    }
    const RetryOptions threeAttempts = retryAttempts(3);
    for (const QString &address : std::as_const(addresses)) {
        logger->d(QStringLiteral("try lan on ") + address);
        const QUrl url(QStringLiteral("http://") + address + QLatin1Char(':') + QLatin1String(portalHttpPort) + QStringLiteral("/echo"));
        try {
            QCoro::Task<HttpResponse> echo = probe(url, durations.echoProbeTimeout, threeAttempts);
            const HttpResponse response = co_await std::move(echo);
            if (response.status == 200) {
                logger->t(QStringLiteral("found accessible: ") + address);
                server->lanAddress = address;
                co_return true;
            }
            logger->t(QStringLiteral("lan echo on %1 answered %2").arg(address).arg(response.status));
        } catch (const std::exception &e) {
            logger->t(QStringLiteral("lan not accessible on %1: %2").arg(address, QString::fromUtf8(e.what())));
        }
    }
    co_return false;
}

QCoro::Task<bool> Reachability::checkWanConnectivity()
{
    const QUrl url = m_settings.internetProbeUrl;
    try {
        // Only failures of the network or of the client itself are worth another attempt.
        const RetryOptions options = retryAttempts(3, [](const std::exception &e) { return dynamic_cast<const NetworkError *>(&e) != nullptr; });
        QCoro::Task<HttpResponse> sent = probe(url, durations.internetProbeTimeout, options);
        const HttpResponse response = co_await std::move(sent);
        if (response.status == 200)
            co_return true;
        logger->t(QStringLiteral("internet probe answered %1").arg(response.status));
    } catch (const std::exception &e) {
        logger->t(QStringLiteral("err on checkWanConnectivity: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

void Reachability::updateServerStatus(Server &server, ServerState state, bool present)
{
    if (present)
        server.states.insert(state);
    else
        server.states.erase(state);
}

} // namespace varnok
