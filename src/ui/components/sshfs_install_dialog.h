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

    const SshfsInstallPrompt &prompt() const { return m_prompt; }
    void copyCommand();

private:
    void showCopiedNotice();

    SshfsInstallPrompt m_prompt;
};

} // namespace varnok::ui
