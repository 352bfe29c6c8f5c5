#pragma once

#include "platform/sshfs_install_prompt.h"

#include <QCoroTask>

namespace varnok {

// Finds out whether the SSHFS that serves the mounts is installed, and how the
// user installs it.
class SshfsProbe {
public:
    virtual ~SshfsProbe() = default;
    virtual QCoro::Task<bool> isSSHFSInstalled() = 0;
    virtual SshfsInstallPrompt installPrompt() const = 0;
};

} // namespace varnok
