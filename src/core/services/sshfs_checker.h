#pragma once

#include "platform/sshfs_install_prompt.h"

#include <QCoroTask>
#include <QObject>

#include <functional>

namespace varnok {

// Whether the SSHFS that serves the mounts is installed (SSHFS-Win on Windows,
// sshfs with FUSE on Linux), and the prompt that tells how to install it.
// The check never installs anything.
class SSHFSChecker {
public:
    SSHFSChecker() = delete;

    // Every failure answers false.
    static QCoro::Task<bool> isSSHFSInstalled();
    static SshfsInstallPrompt installPrompt();

    using ShowPrompt = std::function<void(const SshfsInstallPrompt &)>;
    // Runs the check; when SSHFS is missing and `context` still exists, hands
    // the prompt to `show` (the page opens its dialog). Answers whether it did.
    static QCoro::Task<bool> promptInstallSSHFS(QObject *context, ShowPrompt show);
};

} // namespace varnok
