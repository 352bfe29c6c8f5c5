#pragma once

#include <QString>

namespace varnok {

// What the platform tells about the machine; the log labels and the device key
// are made from it.
struct DeviceInfo {
    QString os;             // "windows" or "linux"
    QString displayVersion; // Windows: DisplayVersion; Linux: VERSION_ID of os-release
    QString servicePack;    // Windows: the service-pack text; Linux: the kernel release
    QString productName;    // Windows: ProductName (10 -> 11 on builds above 21999); Linux: PRETTY_NAME
    QString productId;      // Windows: ProductId; Linux: a digest of the machine id
    QString computerName;
    QString deviceId;       // Windows: SQMClient MachineId; Linux: /etc/machine-id ("" when absent)
};

} // namespace varnok
