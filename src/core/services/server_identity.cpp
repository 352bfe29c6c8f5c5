/*
 * Checks which SSH host key an address presents against the one kept for the server id, and
 * decides from that whether secrets may go to the server's portal. check() does the comparison and
 * stores a first key; allowsSecrets() runs it on the SSH address in use and turns the outcome into
 * yes or no, marking the server when the key differs. That mark stays until the kept key is seen
 * again or acceptChangedKey() stores the new one. Both coroutines can outlive this object, so they
 * test a weak pointer after waiting, before touching members.
 */
#include "services/server_identity.h"

#include "durations.h"
#include "globals.h"
#include "services/local_db/server.h"
#include "services/ssh/host_keys.h"
#include "utilities/logger.h"

namespace varnok {

namespace {

QString idOf(const Server &server)
{
    // An absent id and an empty one look the same to the callers, which treat both as a server
    // without identity.
    return server.supabaseId.value_or(QString());
}

// "host:port", "[v6]:port" or "host" (port 22).
std::pair<QString, int> splitHostPort(const QString &text)
{
    // Searches from the end because a bracketed IPv6 host has colons of its own. IPv6 must come in
    // brackets, as Reachability::hostPort() writes it; otherwise its last group would be taken for
    // the port.
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    const bool bracketed = text.startsWith(QLatin1Char('['));
    // In "[fd00::5]" the last colon lies before the closing bracket, so there is no port: the
    // result is "fd00::5" and 22. "[fd00::5]:2222" goes on below and gives 2222.
    if (colon < 0 || (bracketed && colon < text.indexOf(QLatin1Char(']'))))
        return {bracketed ? text.mid(1, text.size() - 2) : text, 22};
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const int port = text.mid(colon + 1).toInt(&ok);
    // A port that is not a number falls back to 22 instead of failing.
    return {host, ok ? port : 22};
}

} // namespace

ServerIdentity::ServerIdentity(HostKeys &keys, OverlaySshPort overlaySshPort) : m_keys(keys), m_overlaySshPort(std::move(overlaySshPort))
{
}

QCoro::Task<ServerIdentity::Result> ServerIdentity::check(std::shared_ptr<Server> server, QString host, int port, bool throughOverlay)
{
    HostKeys &keys = m_keys;
    const QString serverId = idOf(*server);
    if (serverId.isEmpty())
        co_return Result{Outcome::noIdentity, std::nullopt};
    const std::optional<HostKey> known = keys.keyOf(serverId);
    // The overlay's forward, when the agent runs for this server: the path to learn a first key from.
    const std::optional<int> overlayPort = !known && !throughOverlay && m_overlaySshPort ? m_overlaySshPort(*server) : std::nullopt;
    // m_life goes away with this object. A weak copy lets the resumed coroutine notice that,
    // whereas reading m_keys or `keys` first would touch freed memory.
    const std::weak_ptr<int> alive = m_life;
    QCoro::Task<std::optional<HostKey>> fetched = HostKeys::fetch(host, port, durations.echoProbeTimeout);
    const std::optional<HostKey> presented = co_await std::move(fetched);
    if (alive.expired())
        co_return Result{Outcome::silent, std::nullopt};
    if (known) {
        if (!presented)
            co_return Result{Outcome::silent, std::nullopt};
        // A different key is only reported here; the kept one is not replaced, which is left to
        // acceptChangedKey().
        co_return Result{*presented == *known ? Outcome::matches : Outcome::changed, presented};
    }
    // Two first contacts can wait at the same time. Without this second look the later one would
    // overwrite the key the earlier one stored. The repeated call finds a kept key and so ends in
    // the comparison above.
    if (keys.keyOf(serverId)) {
        // Learnt by another check meanwhile: compare with that one.
        QCoro::Task<Result> again = check(server, host, port, throughOverlay);
        co_return co_await std::move(again);
    }
    // Set only when no key was kept, the address is not itself the overlay's and an agent forwards
    // the server. Its key is preferred to the one the direct address presented.
    if (overlayPort) {
        QCoro::Task<std::optional<HostKey>> overlayFetch = HostKeys::fetch(QStringLiteral("127.0.0.1"), *overlayPort, durations.echoProbeTimeout);
        const std::optional<HostKey> overlayKey = co_await std::move(overlayFetch);
        if (alive.expired())
            co_return Result{Outcome::silent, std::nullopt};
        if (overlayKey) {
            // The key is kept even if the direct address showed none. That address is then
            // `silent` rather than `unverified`, and one with a different key is `changed` already
            // on this first contact.
            keys.remember(serverId, *overlayKey);
            logger->i(QStringLiteral("host key of server %1 learned through the overlay: %2").arg(serverId, overlayKey->fingerprint()));
            if (!presented)
                co_return Result{Outcome::silent, std::nullopt};
            co_return Result{*presented == *overlayKey ? Outcome::matches : Outcome::changed, presented};
        }
    }
    if (!presented) {
        // Warns once per server id for the lifetime of this object, since the check is repeated
        // and the outcome would fill the log.
        if (!m_toldUnverified.contains(serverId)) {
            m_toldUnverified.insert(serverId);
            logger->w(QStringLiteral("server %1 presents no SSH host key at %2 and none is kept: its identity cannot be checked")
                          .arg(serverId, host));
        }
        co_return Result{Outcome::unverified, std::nullopt};
    }
    // Reached only with no kept key and no key from the overlay, so the presented one is taken as
    // it is and later contacts are measured against it.
    keys.remember(serverId, *presented);
    if (throughOverlay)
        logger->i(QStringLiteral("host key of server %1 learned through the overlay: %2").arg(serverId, presented->fingerprint()));
    else
        logger->i(QStringLiteral("host key of server %1 trusted on first use at %2: %3").arg(serverId, host, presented->fingerprint()));
    co_return Result{Outcome::learned, presented};
}

QCoro::Task<bool> ServerIdentity::allowsSecrets(std::shared_ptr<Server> server)
{
    const QString serverId = idOf(*server);
    // Without an SSH address the text is empty, which gives an empty host and port 22.
    const auto [host, port] = splitHostPort(server->portalSsh.value_or(QString()));
    const bool throughOverlay = server->states.contains(ServerState::vpn) && host == QLatin1String("127.0.0.1");
    const std::weak_ptr<int> alive = m_life;
    QCoro::Task<Result> checked = check(server, host, port, throughOverlay);
    const Result result = co_await std::move(checked);
    // Refusing is the only answer left here, as the keys may be gone; the caller then sends
    // nothing.
    if (alive.expired())
        co_return false;
    const QString where = host + QLatin1Char(':') + QString::number(port);
    switch (result.outcome) {
    case Outcome::matches:
    case Outcome::learned:
        // The server is back on its kept key, so an earlier mark no longer applies and must not be
        // offered for acceptance.
        if (server->changedHostKey) {
            logger->i(QStringLiteral("server %1 presents its kept host key again at %2").arg(serverId, where));
            server->changedHostKey.reset();
        }
        co_return true;
    // Nothing is kept to compare with, so the portal stays usable; an existing mark is left as it
    // is.
    case Outcome::unverified:
        co_return true;
    case Outcome::changed:
        // The dereference relies on check() filling `presented` whenever it answers `changed`; a
        // new return with that outcome must do the same.
        markChanged(*server, *result.presented);
        co_return false;
    case Outcome::silent:
        logger->w(QStringLiteral("server %1 presents no SSH host key at %2 while one is kept: nothing secret is sent there").arg(serverId, where));
        co_return false;
    case Outcome::noIdentity:
        logger->w(QStringLiteral("a server without an id has no identity to check: its portal password is not sent to %1").arg(where));
        co_return false;
    }
    co_return false;
}

void ServerIdentity::markChanged(Server &server, const HostKey &presented)
{
    // Logs only when the mark is new or names another key, so repeated checks against the same
    // changed key give one line.
    if (server.changedHostKey != presented) {
        const std::optional<HostKey> kept = m_keys.keyOf(idOf(server));
        logger->w(QStringLiteral("host key of server %1 changed (kept %2, presented %3): nothing secret is sent to it until the new key is accepted")
                      .arg(idOf(server), kept ? kept->fingerprint() : QStringLiteral("none"), presented.fingerprint()));
    }
    server.changedHostKey = presented;
    // The token was the old server's: nothing carries it to this one.
    server.portalHttpToken.reset();
}

bool ServerIdentity::acceptChangedKey(Server &server)
{
    const QString serverId = idOf(server);
    if (!server.changedHostKey || serverId.isEmpty())
        return false;
    // Read before remember() replaces it, so that the log can name both keys.
    const std::optional<HostKey> kept = m_keys.keyOf(serverId);
    m_keys.remember(serverId, *server.changedHostKey);
    logger->i(QStringLiteral("host key of server %1 accepted by the user: %2 replaces %3")
                  .arg(serverId, server.changedHostKey->fingerprint(), kept ? kept->fingerprint() : QStringLiteral("none")));
    // Cleared last because the mark is the source of the key stored and logged above. The token
    // dropped by markChanged() does not come back with this; a new one has to be requested.
    server.changedHostKey.reset();
    return true;
}

} // namespace varnok
