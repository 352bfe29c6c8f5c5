#pragma once

#include <QHostAddress>
#include <QList>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace varnok_net {

// One forward: a local port on 127.0.0.1 to a port of a peer.
struct Forward {
    quint16 localPort = 0;
    QHostAddress server;
    quint16 remotePort = 0;
};

// The agent's command line: -key K -name N -localPorts a:b -remotePorts c:d
// -servers x:y -ctrUrl U, each exactly once; the three lists line up.
struct AgentOptions {
    QString key;
    QString name;
    QUrl controlUrl;
    QList<Forward> forwards;

    // `arguments` without the program name; none with `error` set.
    static std::optional<AgentOptions> parse(const QStringList &arguments, QString *error);
};

} // namespace varnok_net
