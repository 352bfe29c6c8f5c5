/*
 * Splits an SSHFS-Win network path into user, host, port and remote path, and writes those parts
 * back out in two forms. parse turns away any host or user that ssh could read as an option or
 * that holds blanks, so a parsed value can go into an argument. sshfsSource and mountSource use
 * the login handed to them, not the user field, and do not check it, so a login from elsewhere has
 * to pass isSafeLogin first.
 */
#include "platform/sshfs_remote.h"

#include <QRegularExpression>
#include <QUrl>

namespace varnok {

namespace {
// An empty string passes; parse relies on this for a path without a user and tests the host for
// emptiness separately.
bool safeToken(const QString &s)
{
    static const QRegularExpression unsafe(QStringLiteral(R"([\s\x00-\x1f\x7f])"));
    return !s.startsWith(QLatin1Char('-')) && !s.contains(unsafe);
}
} // namespace

std::optional<SshfsRemote> SshfsRemote::parse(const QString &path)
{
    static const QString home = QStringLiteral("\\\\sshfs\\");
    static const QString root = QStringLiteral("\\\\sshfs.r\\");
    bool fromRoot = false;
    QString rest;
    if (path.startsWith(home, Qt::CaseInsensitive)) {
        rest = path.mid(home.size());
    } else if (path.startsWith(root, Qt::CaseInsensitive)) {
        rest = path.mid(root.size());
        fromRoot = true;
    } else {
        return std::nullopt;
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('\\'));
    const QString authority = slash < 0 ? rest : rest.left(slash);
    QString tail = slash < 0 ? QString() : rest.mid(slash + 1);

    SshfsRemote remote;
    QString hostPort = authority;
    // The last "@" divides, so "a@b@host" gives the user "a@b" and the host "host".
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        remote.user = authority.left(at);
        hostPort = authority.mid(at + 1);
        if (remote.user.isEmpty())
            return std::nullopt;
    }
    const qsizetype bang = hostPort.indexOf(QLatin1Char('!'));
    remote.host = bang < 0 ? hostPort : hostPort.left(bang);
    if (bang >= 0) {
        bool ok = false;
        remote.port = hostPort.mid(bang + 1).toInt(&ok);
        if (!ok || remote.port < 1 || remote.port > 65535)
            return std::nullopt;
    }
    if (remote.host.isEmpty() || !safeToken(remote.host) || !safeToken(remote.user) || remote.user.contains(QLatin1Char(':')))
        return std::nullopt;

    tail.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (tail.endsWith(QLatin1Char('/')))
        tail.chop(1);
    static const QRegularExpression control(QStringLiteral(R"([\x00-\x1f\x7f])"));
    if (tail.contains(control))
        return std::nullopt;
    remote.remotePath = fromRoot ? QLatin1Char('/') + tail : tail;
    return remote;
}

bool SshfsRemote::isSafeLogin(const QString &login)
{
    return safeToken(login) && !login.contains(QLatin1Char(':'));
}

QString SshfsRemote::sshfsSource(const QString &login) const
{
    // Without brackets the colons of an IPv6 address would run into the one before the path.
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return (login.isEmpty() ? QString() : login + QLatin1Char('@')) + h + QLatin1Char(':') + remotePath;
}

QString SshfsRemote::mountSource(const QString &login) const
{
    // Percent-encoding keeps commas (option separators), blanks and backslashes
    // (escaped in the mounts table) out of the name.
    const auto enc = [](const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s, "/.~!@[]:")); };
    return enc(login) + QLatin1Char('@') + enc(host) + QLatin1Char('!') + QString::number(port) + QLatin1Char(':')
           + enc(remotePath);
}

} // namespace varnok
