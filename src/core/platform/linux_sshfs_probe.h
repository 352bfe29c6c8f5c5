#pragma once

#include "platform/sshfs_probe.h"

namespace varnok {

// sshfs and fusermount3 on the path, and the FUSE device.
class LinuxSshfsProbe : public SshfsProbe {
public:
    QCoro::Task<bool> isSSHFSInstalled() override;
    SshfsInstallPrompt installPrompt() const override;

    QString fuseDevice = QStringLiteral("/dev/fuse");
};

} // namespace varnok
