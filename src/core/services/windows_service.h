#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace varnok {

// Gives a server folder a drive (Windows) or a mount folder (Linux), labels
// it, finds an existing mapping, opens it, and tidies up at exit: the mappings
// this process made and the overlay agents. The work is the platform's
// (platform->drives()); commands always run with argument lists.
class WindowsService {
public:
    WindowsService() = delete;

    // A free drive, the highest of D: to Z:, or none. With a label, the Linux
    // form names its folder after it.
    static QCoro::Task<std::optional<QString>> getAvailableMountPoint();
    static QCoro::Task<std::optional<QString>> getAvailableMountPoint(QString label);
    static QCoro::Task<std::optional<QString>> fallbackGetAvailableMountPoint();
    // Throws ArgumentError for an empty path or point, or an empty user or password.
    static QCoro::Task<> mountPathAtPoint(QString path, QString point, std::optional<QString> password,
                                          std::optional<QString> user, std::optional<QString> hostKeyAlias = std::nullopt);
    // Throws ArgumentError for an empty path or label, or blanks in the label.
    static QCoro::Task<> setNetLabel(QString path, QString label);
    static QCoro::Task<std::optional<QString>> getPathMountingPoint(QString path);
    static QCoro::Task<> explorerMountingPoint(QString point);
    static QCoro::Task<> deleteMountingPoint(QString point);
    // Synchronous, for the window's close handler.
    static void cleanEphemeralMountPoint();
    static void cleanTsNetProcess();

    // The drives this process mapped.
    static QStringList ephemeralMountPoint();
    // The overlay agent's launcher reports each agent it starts.
    static void trackTsNetProcess(qint64 pid);
};

} // namespace varnok
