#pragma once

#include "platform/sshfs_install_prompt.h"

#include <QCoroTask>
#include <QDialog>
#include <QPointer>

class QWidget;

namespace varnok::ui {

// Tells the user how to install SSHFS: the command in selectable text, a Copy
// button that puts it on the clipboard (and says so for a few seconds), and OK.
class SshfsInstallDialog : public QDialog {
    Q_OBJECT
public:
    explicit SshfsInstallDialog(SshfsInstallPrompt prompt, QWidget *parent = nullptr);

    // Checks for SSHFS and, when it is missing and `page` still exists, opens
    // the dialog over it (not blocking). Answers whether it opened.
    static QCoro::Task<bool> promptInstallSSHFS(QWidget *page);
    // The same, and then waits until the dialog has closed (however it closed).
    static QCoro::Task<> promptInstallSSHFSAndWait(QWidget *page);

    const SshfsInstallPrompt &prompt() const { return m_prompt; }
    void copyCommand();
    // Esc and the title bar's close count as OK.
    void reject() override { accept(); }

private:
    void showCopiedNotice();

    SshfsInstallPrompt m_prompt;
};

} // namespace varnok::ui
