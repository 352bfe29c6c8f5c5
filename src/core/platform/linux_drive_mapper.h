#pragma once

#include "platform/drive_mapper.h"
#include "platform/process_runner.h"

#include <QHash>
#include <QList>

#include <chrono>
#include <memory>

class QProcess;

namespace varnok {

struct SshfsRemote;

// Server folders as sshfs mounts in folders of the user's, named after their
// labels; opened with xdg-open, removed with fusermount3.
class LinuxDriveMapper : public DriveMapper {
public:
    struct Options {
        // Holds "mounts/" and our own "known_hosts" (never the user's).
        QString dataDirectory = defaultDataDirectory();
        QString mountsTable = QStringLiteral("/proc/self/mounts");
        std::chrono::milliseconds mountTimeout{30'000};
        std::chrono::milliseconds unmountTimeout{5'000};
    };

    LinuxDriveMapper();
    explicit LinuxDriveMapper(Options options);

    QCoro::Task<std::optional<QString>> getAvailableMountPoint(QString label) override;
    QCoro::Task<std::optional<QString>> fallbackGetAvailableMountPoint() override;
    QCoro::Task<> mountPathAtPoint(QString path, QString point, std::optional<QString> password,
                                   std::optional<QString> user, std::optional<QString> hostKeyAlias = std::nullopt) override;
    QCoro::Task<> setNetLabel(QString path, QString label) override;
    QCoro::Task<std::optional<QString>> getPathMountingPoint(QString path) override;
    QCoro::Task<> explorerMountingPoint(QString point) override;
    QCoro::Task<> deleteMountingPoint(QString point) override;
    void cleanEphemeralMountPoint() override;
    void cleanTsNetProcess() override;

    QString mountsDirectory() const;
    QString knownHostsFile() const override;

    static QString defaultDataDirectory();
    // A label as one folder name: no "/", no control characters, not hidden.
    static QString folderName(const QString &label);
    // The sshfs arguments (the password never among them). ArgumentError for a
    // login that ssh would take for an option.
    QStringList sshfsArguments(const SshfsRemote &remote, const QString &login, const QString &point, bool withPassword,
                               const std::optional<QString> &hostKeyAlias = std::nullopt) const;
    // The value of an ssh file option as sshfs passes it on (quoted for ssh, escaped for the option list).
    static QString sshFileOption(const QString &name, const QString &file);

    static constexpr const char *sshfsType = "fuse.sshfs";
    static constexpr const char *agentName = "varnok-net";

private:
    bool unmountBlocking(const QString &point);
    QCoro::Task<ProcessResult> runSshfs(QStringList arguments, std::optional<QByteArray> input, QString point);
    bool knownAlias(const QString &alias) const;

    Options m_options;
    bool m_openerMissingLogged = false;
    // The sshfs process of each of our mounts (they run in the foreground).
    QHash<QString, std::shared_ptr<QProcess>> m_sshfs;
    // Mounts still coming up: a clean-up meanwhile ends them too, or they
    // would appear after it with nobody left to remove them.
    QHash<QString, std::shared_ptr<QProcess>> m_mountsUnderWay;
    void endSshfs(const QString &point);
};

} // namespace varnok
