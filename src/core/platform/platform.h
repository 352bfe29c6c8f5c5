#pragma once

#include "platform/device_info.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace varnok {

class DriveMapper;
class FileOpener;
class KeyProtector;
class KeepAwake;
class SleepWatch;
class SshfsProbe;

// The operating-system layer. The Windows form runs the system's commands with
// argument lists; the Linux form uses native equivalents. Both are compiled
// everywhere; the program picks one at compile time and tests can pick either.
class Platform {
public:
    Platform();
    virtual ~Platform();

    virtual QString name() const = 0;
    virtual QCoro::Task<bool> isProcessRunning(qint64 pid) = 0;
    // Raises the window of the running instance whose process id the lock file holds. All failures are ignored.
    virtual QCoro::Task<> bringExistingInstanceToFront(qint64 pid) = 0;
    virtual QCoro::Task<DeviceInfo> deviceInfo() = 0;
    // The per-user folder for the lock file and the instance channel.
    virtual QString instanceDirectory() const = 0;

    // Drive mapping and the clean-up at exit, and the SSHFS check: made on
    // first use in this platform's form; tests may set their own.
    DriveMapper &drives();
    void setDrives(std::unique_ptr<DriveMapper> drives);
    SshfsProbe &sshfs();
    void setSshfs(std::unique_ptr<SshfsProbe> probe);
    // Keeping the display awake while a video plays; made on first use.
    KeepAwake &keepAwake();
    void setKeepAwake(std::unique_ptr<KeepAwake> keepAwake);
    // Sleep and wake of the machine; made on first use.
    SleepWatch &sleepWatch();
    void setSleepWatch(std::unique_ptr<SleepWatch> watch);
    // Opening local files and the downloads folder; made on first use.
    FileOpener &files();
    void setFiles(std::unique_ptr<FileOpener> files);

    static std::unique_ptr<Platform> makeNative();

    // The system's key store for this installation's key, or none where there is none.
    virtual std::unique_ptr<KeyProtector> keyProtector() const;

protected:
    // By default the forms of the system the program is built for.
    virtual std::unique_ptr<DriveMapper> makeDrives() const;
    virtual std::unique_ptr<SshfsProbe> makeSshfs() const;
    virtual std::unique_ptr<KeepAwake> makeKeepAwake() const;
    virtual std::unique_ptr<SleepWatch> makeSleepWatch() const;

private:
    std::unique_ptr<DriveMapper> m_drives;
    std::unique_ptr<SshfsProbe> m_sshfs;
    std::unique_ptr<KeepAwake> m_keepAwake;
    std::unique_ptr<SleepWatch> m_sleepWatch;
    std::unique_ptr<FileOpener> m_files;
};

} // namespace varnok
