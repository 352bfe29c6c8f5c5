#pragma once

#include <QCoroTask>
#include <QMetaObject>
#include <QWidget>

class QAbstractButton;
class QStackedWidget;

namespace varnok {
class AppServices;
class Platform;
}

namespace varnok::ui {

class AvatarView;
class ModalLayer;
class NavRail;

// The frame of the signed-in application: the navigation rail with the
// avatar, four tabs, the upgrade and logout buttons, and the selected tab.
// The credentials are the terminal tab's (remembered SSH sign-ins).
class Home : public QWidget {
    Q_OBJECT
public:
    // Hands each of its tabs the holders and services that tab uses.
    Home(AppServices &services, Platform &platform, QWidget *parent = nullptr);
    ~Home() override;

    // Asks the backend for the newest Windows client; shows the upgrade button when it differs.
    QCoro::Task<> checkLatestVersion();
    // The back action: answers whether it took it.
    QCoro::Task<bool> backBtnInterceptor(bool alreadyTaken);
    // When the user closes the window.
    void onWindowClose();

    bool isUpToDate() const { return m_upToDate; }
    QString downloadUrl() const { return m_downloadUrl; }
    bool isExitDialogShowing() const { return m_exitDialogShowing; }
    bool isListeningToAuth() const { return bool(m_authSubscription); }
    QWidget *tabPage(int index) const;

private:
    void buildTabs();
    void selectTab(int index);
    void refreshUser();
    void refreshServerTabs();
    void replaceTab(int index, QWidget *page);
    void startLater();
    QCoro::Task<> afterStart();
    QCoro::Task<> logout();
    void openUpgrade();
    void showAdminNotice();
    ModalLayer *showExitDialog();

    AppServices &m_services;
    Platform &m_platform;
    NavRail *m_rail;
    AvatarView *m_avatar;
    QAbstractButton *m_upgrade;
    QAbstractButton *m_exit;
    QStackedWidget *m_pages;
    QMetaObject::Connection m_authSubscription;
    int m_tabIndex = 0;
    bool m_upToDate = true;
    QString m_downloadUrl;
    bool m_exitDialogShowing = false;
    QString m_downloaderKey;
    QString m_terminalKey;
};

} // namespace varnok::ui
