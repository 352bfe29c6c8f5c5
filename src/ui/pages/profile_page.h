#pragma once

#include "services/local_db/core_enums.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace varnok {
class AppServices;
}

namespace varnok::ui {

class AvatarView;
class SettingsRow;

// The signed-in user's profile: the header (name, e-mail, registration date,
// avatar), the settings (display name, avatar, password, feedback,
// language), and the running and latest client version.
class ProfilePage : public QWidget {
    Q_OBJECT
public:
    explicit ProfilePage(AppServices &services, QWidget *parent = nullptr);

    EditorStatus nameStatus() const { return m_nameStatus; }
    EditorStatus avatarStatus() const { return m_avatarStatus; }
    EditorStatus passwordStatus() const { return m_passwordStatus; }
    QString versionInfo() const { return m_versionInfo; }
    QString latestVersion() const { return m_latest; }
    bool isUpToDate() const { return m_upToDate; }

    QCoro::Task<> changeDisplayName();
    QCoro::Task<> updatePwd();
    // Picks a picture, then uploads it.
    QCoro::Task<> upload();
    QCoro::Task<> checkLatestVersion();

    // How a picture is picked (tests give their own): a path, or "" for none.
    using FilePicker = std::function<QString(QWidget *parent)>;
    void setFilePicker(FilePicker picker) { m_pickFile = std::move(picker); }

private:
    QWidget *buildProfile();
    QWidget *buildProfileUpdate();
    QWidget *buildVersionInfo();
    void refreshUser();
    void refreshLanguage();
    void refreshVersion();
    void setNameStatus(EditorStatus status);
    void setAvatarStatus(EditorStatus status);
    void setPasswordStatus(EditorStatus status);
    void openExternal(const QUrl &url);
    void showFixedSnack(const QString &text);

    // Header
    QLabel *m_name;
    QLabel *m_email;
    QLabel *m_registered;
    AvatarView *m_avatar;
    // Settings
    SettingsRow *m_nameRow;
    QLineEdit *m_nameField;
    SettingsRow *m_avatarRow;
    SettingsRow *m_passwordRow;
    QLineEdit *m_passwordField;
    QPushButton *m_zh;
    QPushButton *m_en;
    // Version
    QLabel *m_latestLine;
    QLabel *m_currentLine;
    QToolButton *m_update;

    EditorStatus m_nameStatus = EditorStatus::showing;
    EditorStatus m_avatarStatus = EditorStatus::showing;
    EditorStatus m_passwordStatus = EditorStatus::showing;
    QString m_versionInfo;
    QString m_latest;
    bool m_upToDate = true;
    AppServices &m_services;
    FilePicker m_pickFile;
};

} // namespace varnok::ui
