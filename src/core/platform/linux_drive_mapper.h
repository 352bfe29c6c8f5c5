#pragma once

#include "platform/drive_mapper.h"

#include <chrono>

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
                                   std::optional<QString> user) override;
    QCoro::Task<> setNetLabel(QString path, QString label) override;
    QCoro::Task<std::optional<QString>> getPathMountingPoint(QString path) override;
    QCoro::Task<> explorerMountingPoint(QString point) override;
    QCoro::Task<> deleteMountingPoint(QString point) override;
    void cleanEphemeralMountPoint() override;
    void cleanTsNetProcess() override;

    QString mountsDirectory() const;
    QString knownHostsFile() const;

    static QString defaultDataDirectory();
    // A label as one folder name: no "/", no control characters, not hidden.
    static QString folderName(const QString &label);
    // The sshfs arguments (the password never among them).
    QStringList sshfsArguments(const SshfsRemote &remote, const QString &login, const QString &point, bool withPassword) const;
    // The value of an ssh file option as sshfs passes it on (quoted for ssh, escaped for the option list).
    static QString sshFileOption(const QString &name, const QString &file);

    static constexpr const char *sshfsType = "fuse.sshfs";
    static constexpr const char *agentName = "varnok-net";

private:
    bool unmountBlocking(const QString &point);

    Options m_options;
};

} // namespace varnok
