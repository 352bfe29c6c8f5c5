#pragma once

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace varnok {

class DriveMapper;
class LocalAcct;

// Keeps the folders this process mapped for a server pointing at it when the
// server is reached on another path (LAN address, or the overlay's forwarded
// port): Linux mounts are unmounted and mounted again on the new path under
// the same name; Windows drives are marked stale and renewed at the next open.
class MountFollower {
public:
    MountFollower() = delete;

    // The host part of an SSHFS path ("\\sshfs\u@host!port\tail" → "host!port").
    static QString hostOf(const QString &path);
    // The same path with another host part.
    static QString withHost(const QString &path, const QString &host);

    // Every mapping whose path reaches `oldHost` is moved to `newHost`;
    // answers how many were moved (or marked). Failures are logged.
    static QCoro::Task<int> follow(DriveMapper &drives, QString oldHost, QString newHost, std::shared_ptr<LocalAcct> account,
                                   std::optional<QString> hostKeyAlias);
};

} // namespace varnok
