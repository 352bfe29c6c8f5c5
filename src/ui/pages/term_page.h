#pragma once

#include "services/ssh/ssh_failure.h"
#include "widgets/terminal_view.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedLayout;
class QToolButton;

namespace varnok {
class AppServices;
class Credentials;
class Server;
class SshShell;
class TerminalEmulator;
class VirtualKeyboard;
} // namespace varnok

namespace varnok::ui {

class CheckBox;
class TextField;

// The SSH terminal of the selected server, for its administrators: the
// sign-in form (credentials optionally remembered per server), then a shell
// in a terminal view. The page lives as long as the server's SSH address;
// its connection closes with it, on restart and when the home page goes.
class TermPage : public QWidget {
    Q_OBJECT
public:
    // Takes the shell it runs the session in (made by whoever builds the page).
    TermPage(AppServices &services, std::unique_ptr<SshShell> shell, QWidget *parent = nullptr);
    ~TermPage() override;

    // Connects and starts the shell; failures end in one red line.
    void initTerminal();

    bool isAdmin() const { return m_admin; }
    QString host() const { return m_host; }
    int port() const { return m_port; }
    TerminalEmulator *terminal() const { return m_terminal; }
    TerminalView *view() const { return m_view; }
    SshShell *shell() const { return m_shell; }
    int viewKey() const { return m_viewKey; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeRestartButton();
    QWidget *buildNotAdminView();
    QWidget *buildAuthView();
    QWidget *buildTerminalView();
    QWidget *buildAppBar();
    void loadCredentials();
    void onConnectPressed();
    void onRememberToggled(bool on);
    void onRestart();
    void rememberCredentials();
    void onFailed(SshFailure failure, const QString &detail);
    // The server is not the one it was: the form says so and offers the accept step.
    void refreshIdentityNotice();
    void writeLine(const QString &text);
    void writeRedLine(const QString &text);
    QString serverId() const;
    void refreshConnectRow();

    AppServices &m_services;
    Credentials &m_credentials;
    std::shared_ptr<Server> m_server;
    bool m_admin = false;
    QString m_host;
    int m_port = 22;
    QString m_userName = QStringLiteral("arm");
    QString m_password;
    bool m_remember = true;
    bool m_terminalShown = false;
    bool m_connecting = false;
    bool m_passwordShown = false;
    int m_viewKey = 0;

    TerminalEmulator *m_terminal;
    VirtualKeyboard *m_keyboard;
    SshShell *m_shell;

    QStackedLayout *m_stack = nullptr;
    QWidget *m_authView = nullptr;
    QWidget *m_terminalPane = nullptr;
    QPointer<TerminalView> m_view;
    TextField *m_nameField = nullptr;
    TextField *m_passwordField = nullptr;
    CheckBox *m_rememberBox = nullptr;
    QPushButton *m_connectButton = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_identityNotice = nullptr;
    QPushButton *m_acceptKey = nullptr;
};

} // namespace varnok::ui
