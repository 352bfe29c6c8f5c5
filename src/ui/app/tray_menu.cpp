/*
 * Builds the tray menu, connects its entries to the given callbacks and attaches it to the tray
 * icon if there is one. Texts and the sign-out state are refreshed each time the menu is about to
 * show, so they follow the language and the session.
 */
#include "app/tray_menu.h"

#include "app/localizations.h"
#include "app/tray_notifier.h"

#include <QMenu>
#include <QSystemTrayIcon>

namespace varnok::ui {

TrayMenu::TrayMenu(TrayNotifier &tray, Actions actions, QObject *parent)
    : QObject(parent), m_actions(std::move(actions)), m_menu(new QMenu)
{
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_open = m_menu->addAction(QString());
    m_open->setObjectName(QStringLiteral("trayOpen"));
    m_signOut = m_menu->addAction(QString());
    m_signOut->setObjectName(QStringLiteral("traySignOut"));
    m_menu->addSeparator();
    m_quit = m_menu->addAction(QString());
    m_quit->setObjectName(QStringLiteral("trayQuit"));
    // Wraps a callback so that an entry without one does nothing when chosen.
    auto call = [](const std::function<void()> &f) {
        return [f] {
            if (f)
                f();
        };
    };
    connect(m_open, &QAction::triggered, this, call(m_actions.open));
    connect(m_signOut, &QAction::triggered, this, call(m_actions.signOut));
    connect(m_quit, &QAction::triggered, this, call(m_actions.quit));
    connect(m_menu, &QMenu::aboutToShow, this, &TrayMenu::refresh);
    refresh();
    if (QSystemTrayIcon *icon = tray.trayIcon()) {
        m_icon = icon;
        icon->setContextMenu(m_menu);
        connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                if (m_actions.open)
                    m_actions.open();
        });
    }
}

TrayMenu::~TrayMenu()
{
    // The icon does not own the menu and may outlive it or be gone already; it is detached only if
    // it still shows this menu.
    if (m_icon && m_icon->contextMenu() == m_menu)
        m_icon->setContextMenu(nullptr);
    delete m_menu;
}

void TrayMenu::refresh()
{
    m_open->setText(localized("tray-open"));
    m_signOut->setText(localized("tray-sign-out"));
    m_quit->setText(localized("tray-quit"));
    // Without a signedIn callback the entry stays enabled.
    m_signOut->setEnabled(!m_actions.signedIn || m_actions.signedIn());
}

} // namespace varnok::ui
