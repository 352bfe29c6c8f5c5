#pragma once

#include <QString>

#include <chrono>

namespace varnok {

// What the user is shown when SSHFS is missing: the texts of the dialog and
// the command its Copy button puts on the clipboard.
struct SshfsInstallPrompt {
    QString title = QStringLiteral("检测到系统组件缺失");
    QString content;
    QString copyText;
    QString copyButton = QStringLiteral("Copy");
    QString okButton = QStringLiteral("OK");
    QString copiedNotice = QStringLiteral("Command copied to Clipboard.");
    int noticeWidth = 300;
    std::chrono::milliseconds noticeDuration{4000};

    // "<intro>\n\n<command>\n"
    static SshfsInstallPrompt forCommand(const QString &intro, const QString &command)
    {
        SshfsInstallPrompt prompt;
        prompt.content = intro + QStringLiteral("\n\n") + command + QLatin1Char('\n');
        prompt.copyText = command;
        return prompt;
    }
};

} // namespace varnok
