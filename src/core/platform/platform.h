#pragma once

#include "platform/device_info.h"

#include <QCoroTask>
#include <QString>

#include <memory>

// The operating-system layer. The Windows form runs the system's commands with
// argument lists; the Linux form uses native equivalents. Both are compiled
// everywhere; the program picks one at compile time and tests can pick either.
class Platform {
public:
    virtual ~Platform() = default;

    virtual QString name() const = 0;
    virtual QCoro::Task<bool> isProcessRunning(qint64 pid) = 0;
    // All failures are ignored.
    virtual QCoro::Task<> bringExistingInstanceToFront() = 0;
    virtual QCoro::Task<DeviceInfo> deviceInfo() = 0;
    // The per-user folder for the lock file and the instance channel.
    virtual QString instanceDirectory() const = 0;

    static std::unique_ptr<Platform> makeNative();
};
