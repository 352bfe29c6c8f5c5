#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace varnok::ui {

class TrayNotifier;

// The tray icon's menu: open the window, sign out, quit. Closing the window
// still ends the program; quitting from here closes it the same way.
class TrayMenu : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> open;
        std::function<void()> signOut;
        std::function<void()> quit;
        // Whether someone is signed in (the sign-out entry is enabled then).
        std::function<bool()> signedIn;
    };
    TrayMenu(TrayNotifier &tray, Actions actions, QObject *parent = nullptr);
    ~TrayMenu() override;

    QMenu *menu() const { return m_menu; }
    // Texts in the chosen language, and the sign-out entry as the session stands.
    void refresh();

private:
    Actions m_actions;
    QMenu *m_menu;
    QAction *m_open;
    QAction *m_signOut;
    QAction *m_quit;
    QPointer<QSystemTrayIcon> m_icon;
};

} // namespace varnok::ui
