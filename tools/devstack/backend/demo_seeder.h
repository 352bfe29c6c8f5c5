#pragma once

#include <QString>
#include <QUrl>

namespace devstack {

class AuthService;
class BackendStore;
class StorageService;

// Writes the demo world into an empty backend: the demo account and a second
// ordinary one, profiles, accounts on servers 1-4, server profiles 1-3,
// notifications, client versions and the default avatar.
class DemoSeeder {
public:
    struct Context {
        QUrl baseUrl;
        QString mailDomain;
        QString demoPassword;
    };

    // A second ordinary account, for checks that one user never sees another's rows.
    static constexpr auto otherUserId = "5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a02";
    static constexpr auto otherUserEmail = "other@varnok.test";
    static constexpr auto otherUserPassword = "varnok-other-2026";

    static void seed(BackendStore &store, AuthService &auth, StorageService &storage, const Context &context);
    // The "email" column of a server's profile: its BLE MAC with dots, lower case, at the mail domain.
    static QString serverEmail(const QString &bleMac, const QString &mailDomain);
};

} // namespace devstack
