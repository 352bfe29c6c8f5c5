/*
 * Shows desktop notifications through a single tray icon that is created on demand. A call to
 * notify first emits its signal, then asks trayIcon for the icon, and hands the escaped or plain
 * text to the desktop if messages can be shown. The result of the first icon lookup, found or not,
 * is kept in the two members.
 */
#include "app/tray_notifier.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "globals.h"
#include "utilities/logger.h"

#include <QSystemTrayIcon>

namespace varnok::ui {

TrayNotifier::TrayNotifier(QObject *parent) : QObject(parent)
{
}

TrayNotifier::~TrayNotifier()
{
    // The icon is created without a parent, so it is deleted by hand; deleting null does nothing.
    delete m_icon;
}

QSystemTrayIcon *TrayNotifier::trayIcon()
{
    if (!m_made) {
        // Set before the check, so a desktop without a tray is asked once and later calls return
        // null straight away.
        m_made = true;
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            m_icon = new QSystemTrayIcon(Assets::tinted(Assets::pixmap(QStringLiteral("assets/images/logo_white.png")),
                                                        AsTheme::light().accent));
            m_icon->setToolTip(QStringLiteral("Varnok"));
            m_icon->show();
        }
    }
    return m_icon;
}

void TrayNotifier::notify(const QString &title, const QString &message)
{
    // Emitted before the tray is looked at, so listeners hear of messages that cannot be shown
    // too.
    emit notified(title, message);
    QSystemTrayIcon *icon = trayIcon();
    if (!icon || !QSystemTrayIcon::supportsMessages()) {
        if (logger.isSet())
            logger->d(QStringLiteral("no tray for the notification: ") + title);
        return;
    }
    icon->showMessage(shownForm(title), shownForm(message), QSystemTrayIcon::Information);
}

QString TrayNotifier::shownForm(const QString &text, bool readsMarkup)
{
    // With markup on, "R&D" goes out as "R&amp;D" and is drawn as typed.
    return readsMarkup ? text.toHtmlEscaped() : text;
}

bool TrayNotifier::desktopReadsMarkup()
{
#ifdef Q_OS_WIN
    return false;
#else
    return true;
#endif
}

} // namespace varnok::ui
