#pragma once

#include "platform/drive_mapper.h"

namespace varnok {

// Drive letters with the Windows commands (fsutil, net, reg, explorer,
// taskkill), each run with an argument list.
class WindowsDriveMapper : public DriveMapper {
public:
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
    bool renewsAtNextOpen() const override { return true; }

    // The letters "fsutil fsinfo drives" lists as in use.
    static QString usedDriveLetters(const QString &fsutilOutput);
    // The highest of D to Z not in `used`, as "Y:".
    static std::optional<QString> highestFreeDrive(const QString &used);
    // The drive that "net use" lists for `path` with status OK (or none).
    static std::optional<QString> parseNetUse(const QString &output, const QString &path);
    static QString mountPointsKey(const QString &path);

    static constexpr const char *driveLetters = "DEFGHIJKLMNOPQRSTUVWXYZ";
};

} // namespace varnok
