/*
 * Checks a strict command line of six options, each given exactly once with a value, and builds
 * the list of port forwards from it. The three colon-separated lists are parallel: position i of
 * the local ports, remote ports and servers together makes one forward. Parsing stops at the first
 * problem with a message and no result, so a caller never gets half-filled options.
 */
#include "agent_options.h"

#include <QMap>
#include <QSet>

namespace varnok_net {

namespace {
// One bad part refuses the whole list. split() keeps empty parts, so an empty text or "80::81"
// fails too.
std::optional<QList<quint16>> ports(const QString &text)
{
    QList<quint16> out;
    for (const QString &part : text.split(QLatin1Char(':'))) {
        bool ok = false;
        const uint port = part.toUInt(&ok);
        // Checked before the narrowing below, which would turn 70000 into 4464.
        if (!ok || port == 0 || port > 65535)
            return std::nullopt;
        out.append(quint16(port));
    }
    return out;
}
} // namespace

// The error pointer is written without a null check, and only on failure.
std::optional<AgentOptions> AgentOptions::parse(const QStringList &arguments, QString *error)
{
    static const QStringList names{QStringLiteral("-key"), QStringLiteral("-name"), QStringLiteral("-localPorts"),
                                   QStringLiteral("-remotePorts"), QStringLiteral("-servers"), QStringLiteral("-ctrUrl")};
    // Twelve arguments, no unknown name and no repeat together prove that all six options are
    // present, so the lookups further down need no check for a missing one. The even count also
    // keeps arguments[i + 1] in range.
    if (arguments.size() != 2 * names.size()) {
        *error = QStringLiteral("expected %1 arguments, got %2").arg(2 * names.size()).arg(arguments.size());
        return std::nullopt;
    }
    QMap<QString, QString> values;
    for (int i = 0; i < arguments.size(); i += 2) {
        const QString &name = arguments[i];
        if (!names.contains(name) || values.contains(name)) {
            *error = QStringLiteral("unexpected or repeated option %1").arg(name);
            return std::nullopt;
        }
        values.insert(name, arguments[i + 1]);
    }
    AgentOptions options;
    options.key = values.value(QStringLiteral("-key"));
    options.name = values.value(QStringLiteral("-name"));
    if (options.key.isEmpty() || options.name.isEmpty()) {
        *error = QStringLiteral("-key and -name must not be empty");
        return std::nullopt;
    }
    options.controlUrl = QUrl(values.value(QStringLiteral("-ctrUrl")), QUrl::StrictMode);
    const QString scheme = options.controlUrl.scheme();
    if (!options.controlUrl.isValid() || options.controlUrl.host().isEmpty()
        || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        *error = QStringLiteral("-ctrUrl must be an http address");
        return std::nullopt;
    }
    const auto local = ports(values.value(QStringLiteral("-localPorts")));
    const auto remote = ports(values.value(QStringLiteral("-remotePorts")));
    // The colon separates entries here as well, so an IPv6 address could not be written in this
    // list.
    const QStringList servers = values.value(QStringLiteral("-servers")).split(QLatin1Char(':'));
    if (!local || !remote) {
        *error = QStringLiteral("ports must be numbers from 1 to 65535 joined by ':'");
        return std::nullopt;
    }
    // Must come before the loop, which uses one index for all three lists. With local ports 80:81
    // and remote ports 8080:8081, the second server is paired with 81 and 8081.
    if (local->size() != remote->size() || local->size() != servers.size()) {
        *error = QStringLiteral("-localPorts, -remotePorts and -servers must have the same length");
        return std::nullopt;
    }
    QSet<quint16> seen;
    for (int i = 0; i < local->size(); ++i) {
        Forward f;
        f.localPort = local->at(i);
        f.remotePort = remote->at(i);
        if (!f.server.setAddress(servers[i]) || f.server.protocol() != QAbstractSocket::IPv4Protocol) {
            *error = QStringLiteral("-servers entry %1 is not an IPv4 address").arg(servers[i]);
            return std::nullopt;
        }
        // Only local ports have to be unique; the same remote port or server may appear in several
        // forwards.
        if (seen.contains(f.localPort)) {
            *error = QStringLiteral("local port %1 is listed twice").arg(f.localPort);
            return std::nullopt;
        }
        seen.insert(f.localPort);
        options.forwards.append(f);
    }
    return options;
}

} // namespace varnok_net
