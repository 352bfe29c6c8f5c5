#pragma once

#include <QHostAddress>
#include <QString>

namespace devstack {

// How one devstack runs. The secrets and names below are the devstack's own
// settings; the executable keeps them in "devstack.ini" in the state folder.
struct DevstackOptions {
    QString stateDir;
    QString configOut; // empty: "client-settings.ini" in the state folder
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 54321; // 0: any free port
    int tokenLifetimeSeconds = 3600;
    bool confirmEmail = false;
    bool reset = false; // start from the demo data again

    QString jwtSecret;
    QString demoPassword;
    QString logStoreUser;
    QString logStorePassword;
    QString mailDomain;

    static DevstackOptions defaults();
    // Keys present in the file override the current values.
    void readIni(const QString &path);
    bool writeIni(const QString &path) const;
    QString settingsPath() const;
};

inline constexpr auto defaultDevstackJwtSecret = "varnok-devstack-jwt-secret-for-local-use-only";

} // namespace devstack
