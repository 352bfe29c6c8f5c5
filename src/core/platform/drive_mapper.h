#pragma once

#include "utilities/errors.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnok {

// Gives server folders a place on this machine (a drive letter on Windows, an
// SSHFS mount folder on Linux), opens them, and tidies up at exit: the
// mappings this process made and the overlay agents it started.
//
// A "path" is an SSHFS-Win network path ("\\sshfs\user@host!port\tail"); a
// "point" is where it shows (a drive such as "Z:", or a folder).
// No program could be started to show a mounted folder (no file manager on
// this machine): the folder is mounted all the same.
class OpenerMissingError : public StateError {
public:
    using StateError::StateError;
};

class DriveMapper {
public:
    virtual ~DriveMapper() = default;

    // `label` names the point where the form can use it (Linux folders).
    virtual QCoro::Task<std::optional<QString>> getAvailableMountPoint(QString label) = 0;
    virtual QCoro::Task<std::optional<QString>> fallbackGetAvailableMountPoint() = 0;
    // `hostKeyAlias` names the server's entry in our known hosts, where the form can check it.
    virtual QCoro::Task<> mountPathAtPoint(QString path, QString point, std::optional<QString> password,
                                           std::optional<QString> user, std::optional<QString> hostKeyAlias = std::nullopt) = 0;
    virtual QCoro::Task<> setNetLabel(QString path, QString label) = 0;
    virtual QCoro::Task<std::optional<QString>> getPathMountingPoint(QString path) = 0;
    virtual QCoro::Task<> explorerMountingPoint(QString point) = 0;
    virtual QCoro::Task<> deleteMountingPoint(QString point) = 0;
    // Synchronous; safe to call while the window closes.
    virtual void cleanEphemeralMountPoint() = 0;
    virtual void cleanTsNetProcess() = 0;

    // Our own SSH known-hosts file (servers' keys by alias).
    virtual QString knownHostsFile() const;

    // Counts the ends of sessions (sign-out, window close): a mapping that
    // finishes after one belongs to a session that is gone.
    quint64 sessionEnds() const { return m_sessionEnds; }
    void countSessionEnd() { ++m_sessionEnds; }

    // The points this process mapped, in order.
    const QStringList &ephemeralMountPoint() const { return m_ephemeralMountPoint; }

    // What a point of ours shows: the network path and the label it was made with.
    struct Mapping {
        QString path;
        QString label;
    };
    void rememberMapping(const QString &point, const Mapping &mapping) { m_mappings.insert(point, mapping); }
    // Mappings of this process still in place, by point.
    QHash<QString, Mapping> mappings() const;
    void forgetMapping(const QString &point) { m_mappings.remove(point); }
    // Windows: a mapping whose server is reached on another path now stays
    // until the folder is opened again; then it is removed and the new path mapped.
    virtual bool renewsAtNextOpen() const { return false; }
    void markStale(const QString &point, const QString &renewedPath) { m_stale.insert(renewedPath, point); }
    // The stale point that the path renews, taken off the list.
    std::optional<QString> takeStaleFor(const QString &path);
    // An overlay agent this process started, for the clean-up at exit.
    void trackTsNetProcess(qint64 pid) { m_tsNetPids.append(pid); }
    const QList<qint64> &tsNetProcesses() const { return m_tsNetPids; }

protected:
    static void checkMountArguments(const QString &path, const QString &point, const std::optional<QString> &password,
                                    const std::optional<QString> &user);
    static void checkLabel(const QString &path, const QString &label);

    QStringList m_ephemeralMountPoint;
    QList<qint64> m_tsNetPids;
    QHash<QString, Mapping> m_mappings;
    QHash<QString, QString> m_stale; // renewed path → old point

private:
    quint64 m_sessionEnds = 0;
};

} // namespace varnok
