// DbServerManager: how each server is reached (local network or internet).

#include "models/db_server_manager.h"

#include "durations.h"
#include "globals.h"
#include "models/server_texts.h"
#include "services/local_db/server.h"
#include "utilities/errors.h"
#include "utilities/logger.h"
#include "utilities/retry.h"
#include "utilities/settings.h"

namespace varnok {

namespace {

// Finds out how a server can be reached and records the result in its set of states.
// checkServerConnectivity runs two probes side by side, one of the server's local addresses and
// one of the internet, and each part clears its own state before setting it from the answer. Both
// send their requests through the same retrying GET, and an unreachable host ends as false rather
// than as an exception. The local probe also stores the address that answered in lanAddress.
constexpr auto portalHttpPort = "8000";

// Starts the probe, clears the state at once, and sets it from the probe's answer.
QCoro::Task<> lanPart(std::shared_ptr<Server> server)
{
    QCoro::Task<bool> probe = DbServerManager::checkLanConnectivity(server);
    // QCoro tasks start at the call, so the probe is already under way here. With no address to
    // try it has even finished, and the await below returns false at once.
    DbServerManager::updateServerStatus(*server, ServerState::lan, false);
    const bool reached = co_await std::move(probe);
    DbServerManager::updateServerStatus(*server, ServerState::lan, reached);
}

// The probe takes no server: it tells whether this machine has internet access, and the answer is
// merely stored on the given server.
QCoro::Task<> wanPart(std::shared_ptr<Server> server)
{
    QCoro::Task<bool> probe = DbServerManager::checkWanConnectivity();
    DbServerManager::updateServerStatus(*server, ServerState::wan, false);
    const bool reached = co_await std::move(probe);
    DbServerManager::updateServerStatus(*server, ServerState::wan, reached);
}

// One GET with a plain client, retried as the options say.
QCoro::Task<HttpResponse> probe(QUrl url, std::chrono::milliseconds timeout, RetryOptions options)
{
    const HttpClient client;
    const HttpRequest request = HttpRequest::get(url, timeout);
    // Captures by reference are valid because client and request live in this coroutine's frame,
    // which stays until the retried send has been awaited.
    auto attempt = [&client, &request]() { return client.send(request); };
    QCoro::Task<HttpResponse> sent = retry(attempt, options);
    co_return co_await std::move(sent);
}

} // namespace

QCoro::Task<> DbServerManager::checkServerConnectivity(std::shared_ptr<Server> server)
{
    // Both parts are started before either is awaited, so the check takes about as long as the
    // slower one, not the sum.
    QCoro::Task<> lan = lanPart(server);
    QCoro::Task<> wan = wanPart(server);
    co_await std::move(lan);
    co_await std::move(wan);
    logger->t(QStringLiteral("Connectivity checked: ") + server->supabaseId.value_or(QStringLiteral("null")) + QStringLiteral(" - ")
              + statesText(server->states));
}

// Tries the addresses one after another in the order eth0, eth1, wlan0, with IPv4 before IPv6 for
// each, and stops at the first that answers 200. Null and empty entries are left out beforehand,
// so they cost no attempts.
QCoro::Task<bool> DbServerManager::checkLanConnectivity(std::shared_ptr<Server> server)
{
    const std::optional<QString> candidates[] = {server->eth0CidrV4, server->eth0CidrV6, server->eth1CidrV4,
                                                 server->eth1CidrV6, server->wlan0CidrV4, server->wlan0CidrV6};
    QStringList addresses;
    for (const auto &candidate : candidates) {
        logger->t(QStringLiteral("check lan on ") + candidate.value_or(QStringLiteral("null")));
        if (!candidate || candidate->isEmpty())
            continue;
        // Cuts off the prefix length: "A/24" becomes "A", and a text without a slash stays whole.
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
                // Set just on success. After a false result lanAddress keeps its earlier value, so
                // readers must check the lan state before using it.
                server->lanAddress = address;
                co_return true;
            }
            logger->t(QStringLiteral("lan echo on %1 answered %2").arg(address).arg(response.status));
        } catch (const std::exception &e) {
            // Caught inside the loop, so an address that fails all its attempts leads on to the
            // next one.
            logger->t(QStringLiteral("lan not accessible on %1: %2").arg(address, QString::fromUtf8(e.what())));
        }
    }
    co_return false;
}

// Any answer other than 200 counts as no internet, as does a failure after the last attempt.
QCoro::Task<bool> DbServerManager::checkWanConnectivity()
{
    try {
        // Only failures of the network or of the client itself are worth another attempt.
        const RetryOptions options = retryAttempts(3, [](const std::exception &e) { return dynamic_cast<const NetworkError *>(&e) != nullptr; });
        const QUrl url = settings->internetProbeUrl;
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

// Changes the one named state and leaves the rest, so the overlapping lan and wan parts cannot
// overwrite each other's result.
void DbServerManager::updateServerStatus(Server &server, ServerState state, bool present)
{
    if (present)
        server.states.insert(state);
    else
        server.states.erase(state);
}

} // namespace varnok
