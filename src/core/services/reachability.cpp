/*
 * Finds out how a server can be reached, with an echo request to its local addresses and a request
 * to an internet probe URL. Stored interface addresses are filtered to local ranges, tried one
 * after the other, and the first that answers with status 200 and passes the host key check is
 * returned. Failures of a request are caught and logged, then turned into "no address" or "no
 * internet". The identity checker made here from the host keys does the key check, and may learn a
 * server's key while doing so.
 */
#include "services/reachability.h"

#include "durations.h"
#include "globals.h"
#include "services/server_texts.h"
#include "services/local_db/server.h"
#include "services/ssh/host_keys.h"
#include "utilities/errors.h"
#include "utilities/http_retry.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

namespace varnok {

namespace {

constexpr int portalHttpPort = 8000;
constexpr int sshPort = 22;

// One GET with a plain client, retried as the options say.
QCoro::Task<HttpResponse> probe(QUrl url, std::chrono::milliseconds timeout, RetryOptions options)
{
    return sendWithRetry(HttpClient(), HttpRequest::get(url, timeout), std::move(options));
}

} // namespace

// Without host keys m_identity stays null, and findLanAddress() then accepts an address on its
// echo answer alone.
Reachability::Reachability(const Settings &settings, HostKeys *hostKeys, ServerIdentity::OverlaySshPort overlaySshPort)
    : m_settings(settings), m_identity(hostKeys ? std::make_unique<ServerIdentity>(*hostKeys, std::move(overlaySshPort)) : nullptr)
{
}

Reachability::~Reachability() = default;

QCoro::Task<Reachability::Reach> Reachability::checkServerConnectivity(std::shared_ptr<Server> server)
{
    // A QCoro task starts running when it is called, so both probes are under way before the first
    // co_await; the total wait is about that of the slower one, not the sum.
    QCoro::Task<std::optional<QString>> lan = findLanAddress(server);
    QCoro::Task<bool> wan = checkWanConnectivity();
    Reach reach;
    reach.lanAddress = co_await std::move(lan);
    reach.internet = co_await std::move(wan);
    // The set serves the log line only; callers get the two answers in `reach`.
    std::set<ServerState> found;
    if (reach.lanAddress)
        found.insert(ServerState::lan);
    if (reach.internet)
        found.insert(ServerState::wan);
    logger->t(QStringLiteral("Connectivity checked: ") + server->supabaseId.value_or(QStringLiteral("null")) + QStringLiteral(" - ")
              + statesText(found));
    co_return reach;
}

QCoro::Task<std::optional<QString>> Reachability::findLanAddress(std::shared_ptr<Server> server)
{
    // The order is the preference: eth0, eth1, then wlan0, each with IPv4 before IPv6. The loop
    // below returns the first address that passes, so reordering this list changes which path is
    // chosen.
    const std::optional<QString> candidates[] = {server->eth0CidrV4, server->eth0CidrV6, server->eth1CidrV4,
                                                 server->eth1CidrV6, server->wlan0CidrV4, server->wlan0CidrV6};
    QList<QHostAddress> addresses;
    for (const auto &candidate : candidates) {
        logger->t(QStringLiteral("check lan on ") + candidate.value_or(QStringLiteral("null")));
        if (!candidate || candidate->isEmpty())
            continue;
        // Filtering happens before any request, so a public address in the record is never
        // contacted by this probe.
        const std::optional<QHostAddress> address = lanCandidate(*candidate);
        if (!address) {
            logger->w(QStringLiteral("not a local-network address, not tried: ") + *candidate);
            continue;
        }
        addresses << *address;
    }
    if (addresses.isEmpty()) {
        logger->w(QStringLiteral("No lan ports available for server ") + server->supabaseId.value_or(QStringLiteral("null")));
        co_return std::nullopt;
    }
    const RetryOptions threeAttempts = retryAttempts(3);
    // Candidates are tried in sequence, not in parallel: a dead address uses up its attempts
    // before the next one gets its turn, but an earlier entry wins even if a later one would
    // answer faster.
    for (const QHostAddress &address : std::as_const(addresses)) {
        const QString text = address.toString();
        logger->d(QStringLiteral("try lan on ") + text);
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        // QUrl adds the brackets around an IPv6 host itself, so the bare address text is right
        // here, unlike in hostPort().
        url.setHost(text);
        url.setPort(portalHttpPort);
        url.setPath(QStringLiteral("/echo"));
        try {
            QCoro::Task<HttpResponse> echo = probe(url, durations.echoProbeTimeout, threeAttempts);
            const HttpResponse response = co_await std::move(echo);
            // Any other status means that something listens there but is not taken for the portal,
            // and the next candidate is tried.
            if (response.status != 200) {
                logger->t(QStringLiteral("lan echo on %1 answered %2").arg(text).arg(response.status));
                continue;
            }
        } catch (const std::exception &e) {
            // The exception ends this candidate only; letting it out would skip the remaining
            // addresses.
            logger->t(QStringLiteral("lan not accessible on %1: %2").arg(text, QString::fromUtf8(e.what())));
            continue;
        }
        bool identified = true;
        if (ServerIdentity *identity = m_identity.get()) {
            // A server without an id may be reached; nothing secret goes to it (ServerIdentity::allowsSecrets).
            QCoro::Task<ServerIdentity::Result> checked = identity->check(server, text, sshPort, false);
            // The false passed above says that this is a direct address, not a forwarded port. On
            // a first contact the check can therefore ask the overlay for the key before it trusts
            // the one seen here.
            const ServerIdentity::Outcome outcome = (co_await std::move(checked)).outcome;
            // Outcomes `changed` and `silent` are what remains refused: another key than the kept
            // one, or no key although one is kept.
            identified = ServerIdentity::admits(outcome) || outcome == ServerIdentity::Outcome::noIdentity;
        }
        if (!identified) {
            logger->w(QStringLiteral("lan candidate %1 does not present the host key of server %2; not used")
                          .arg(text, server->supabaseId.value_or(QStringLiteral("null"))));
            continue;
        }
        logger->t(QStringLiteral("found accessible: ") + text);
        co_return text;
    }
    co_return std::nullopt;
}

std::optional<QHostAddress> Reachability::lanCandidate(const QString &text)
{
    QHostAddress address;
    if (!address.setAddress(text.section(QLatin1Char('/'), 0, 0).trimmed()))
        return std::nullopt;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped || address.protocol() == QAbstractSocket::IPv4Protocol) {
        const QHostAddress ip(v4);
        static const QList<QPair<QHostAddress, int>> local{QHostAddress::parseSubnet(QStringLiteral("10.0.0.0/8")),
                                                           QHostAddress::parseSubnet(QStringLiteral("172.16.0.0/12")),
                                                           QHostAddress::parseSubnet(QStringLiteral("192.168.0.0/16")),
                                                           QHostAddress::parseSubnet(QStringLiteral("169.254.0.0/16")),
                                                           QHostAddress::parseSubnet(QStringLiteral("127.0.0.0/8"))};
        for (const auto &subnet : local)
            if (ip.isInSubnet(subnet))
                return ip;
        return std::nullopt;
    }
    // For real IPv6 this admits ::1, fe80::/10 and fc00::/7: fd12::5 is returned, 2001:db8::5 is
    // not.
    if (address.isLoopback() || address.isLinkLocal() || address.isUniqueLocalUnicast())
        return address;
    return std::nullopt;
}

QString Reachability::hostPort(const QString &address, int port)
{
    // A colon marks the address as IPv6: "fd00::5" with 8000 gives "[fd00::5]:8000". The address
    // must come without brackets, or it would get a second pair.
    const QString host = address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
    return host + QLatin1Char(':') + QString::number(port);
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
        // Whatever is thrown, retried or not, ends as "no internet", so checkServerConnectivity()
        // still delivers its LAN answer.
        logger->t(QStringLiteral("err on checkWanConnectivity: ") + QString::fromUtf8(e.what()));
    }
    co_return false;
}

} // namespace varnok
