/*
 * Fills in what differs on Linux: process checks, raising a running instance, device details, the
 * instance folder, and the drive mapper and sshfs probe that Platform creates on first use.
 */
#pragma once

#include "platform/platform.h"

namespace varnok {

class LinuxPlatform : public Platform {
public:
    QString name() const override { return QStringLiteral("linux"); }
    QCoro::Task<bool> isProcessRunning(qint64 pid) override;
    QCoro::Task<> bringExistingInstanceToFront(qint64 pid) override;
    // Opens both files below anew on each call.
    QCoro::Task<DeviceInfo> deviceInfo() override;
    QString instanceDirectory() const override;

    // Files read for the device information; tests point them elsewhere.
    QString osReleasePath = QStringLiteral("/etc/os-release");
    QString machineIdPath = QStringLiteral("/etc/machine-id");

    static QString instanceSocketName(const QString &directory);

protected:
    std::unique_ptr<DriveMapper> makeDrives() const override;
    std::unique_ptr<SshfsProbe> makeSshfs() const override;
};

} // namespace varnok
