#pragma once

#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace varnok::ui {

// The application's one icon in the system tray, made when first needed and
// kept for the run: desktop notifications go through it (a menu may be added
// to the same icon later). Where the desktop has no tray, a message is only
// logged.
class TrayNotifier : public QObject {
    Q_OBJECT
public:
    explicit TrayNotifier(QObject *parent = nullptr);
    ~TrayNotifier() override;

    // The tray icon, made on first call; none where the desktop has no tray.
    QSystemTrayIcon *trayIcon();
    // A desktop notification with a title and a line of text.
    void notify(const QString &title, const QString &message);

    // A title or a line as the desktop is handed it, shown as typed: the
    // Windows shell draws plain text, the notification services elsewhere
    // read markup, so there it goes escaped.
    static QString shownForm(const QString &text, bool readsMarkup = desktopReadsMarkup());
    static bool desktopReadsMarkup();

signals:
    // Every notification, shown or not (tests listen here).
    void notified(const QString &title, const QString &message);

private:
    QSystemTrayIcon *m_icon = nullptr;
    bool m_made = false;
};

} // namespace varnok::ui
