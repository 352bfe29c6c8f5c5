#pragma once

#include "services/backend/auth_user.h"

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <optional>

struct BackendConfig {
    QUrl baseUrl;
    QString anonKey;
};

// The cloud backend client: authentication, tables, procedures and storage
// over Qt Network, with a kept session.
class SupabaseClient : public QObject {
    Q_OBJECT
public:
    explicit SupabaseClient(BackendConfig config, QObject *parent = nullptr);

    // Restores a session kept from an earlier run.
    QCoro::Task<> initialize();

    const BackendConfig &config() const { return m_config; }
    std::optional<AuthUser> currentUser() const { return m_currentUser; }

private:
    BackendConfig m_config;
    std::optional<AuthUser> m_currentUser;
};
