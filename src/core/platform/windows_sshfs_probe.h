#pragma once

#include "platform/sshfs_probe.h"

#include <QStringList>

#include <chrono>

namespace varnok {

// SSHFS-Win: the uninstall entries in the registry, its program files, the
// sshfs program, and last the Windows package manager.
class WindowsSshfsProbe : public SshfsProbe {
public:
    QCoro::Task<bool> isSSHFSInstalled() override;
    SshfsInstallPrompt installPrompt() const override;

    // Where the installer puts the program; tests point elsewhere.
    QStringList installedPrograms{QStringLiteral(R"(C:\Program Files\SSHFS-Win\bin\sshfs.exe)"),
                                  QStringLiteral(R"(C:\Program Files (x86)\SSHFS-Win\bin\sshfs.exe)")};
    std::chrono::milliseconds registryTimeout{2000};

    static constexpr const char *wingetId = "SSHFS-Win.SSHFS-Win";
};

} // namespace varnok
