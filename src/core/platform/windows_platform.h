/*
 * Answers the Platform interface for Windows. Process and device queries run as coroutines, while
 * the two protected factories supply the drive mapper and the SSHFS probe through their general
 * types.
 */
#pragma once

#include "platform/platform.h"

namespace varnok {

class WindowsPlatform : public Platform {
public:
    QString name() const override { return QStringLiteral("windows"); }
    QCoro::Task<bool> isProcessRunning(qint64 pid) override;
    QCoro::Task<> bringExistingInstanceToFront(qint64 pid) override;
    QCoro::Task<DeviceInfo> deviceInfo() override;
    QString instanceDirectory() const override;

    // Static like the two helpers after it: the result depends on the arguments alone, so no
    // WindowsPlatform is needed to call it.
    static QString raiseWindowScript(qint64 pid);
    // Reads one value out of the text that "reg query ... /v name" prints.
    static QString parseRegQueryValue(const QString &output, const QString &name);
    static QString adjustProductName(const QString &productName, int buildNumber);

protected:
    std::unique_ptr<DriveMapper> makeDrives() const override;
    std::unique_ptr<SshfsProbe> makeSshfs() const override;

private:
    static QCoro::Task<QString> readRegistry(QString key, QString name);
};

} // namespace varnok
