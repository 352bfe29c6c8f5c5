#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace varnok {

class Platform;

// One running instance per user: a lock file holding the running instance's
// process id, in a per-user folder.
class SingleInstanceGuard {
public:
    SingleInstanceGuard(Platform &platform, QString directory);

    QString lockPath() const;
    const std::optional<QString> &lockFile() const { return m_lockFile; }

    // True only when the lock file names a running process. A file that is
    // empty, not a number or names no process is deleted. Failures answer false.
    QCoro::Task<bool> isAnotherInstanceRunning();
    // Writes the own process id as the whole file, never through a link.
    // Failures are ignored: the program then runs without a lock.
    void createLockFile();
    // The process id of the running instance found by isAnotherInstanceRunning (0: none).
    qint64 runningPid() const { return m_runningPid; }
    void cleanupLockFile();

    static constexpr auto lockFileName = "varnok_desk.lock";

private:
    Platform &m_platform;
    QString m_directory;
    qint64 m_runningPid = 0;
    std::optional<QString> m_lockFile;
};

} // namespace varnok
