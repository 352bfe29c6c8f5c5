#pragma once

#include "ui_test.h"

#include "services/local_db/core_enums.h"

#include <QTemporaryDir>

#include <memory>
#include <optional>
#include "fixtures/test_namespaces.h"

namespace varnok::ui { class ArmServerBriefCard; }
namespace devstack { class HomeServer; }
namespace varnok { class Server; }
namespace varnok { class User; }

// The home page without a backend sign-in: the servers come from the local
// store (the fixture's) when the test fires UserLocallyLoadedEvent, so nothing but the test
// changes them. A simulated home server can be started for the portal calls
// and the event websocket.
class DashboardTest : public UiTest {
protected:
    void TearDown() override;

    struct ServerSetup {
        QString id;
        QString name;
        LocalRole role = LocalRole::admin;
        std::optional<QString> cpuInfo = std::nullopt;
    };
    // The user 0a1b-2c3d with one account per server, stored; the servers are
    // shown once the event is fired.
    std::shared_ptr<User> storeUser(const QList<ServerSetup> &servers);
    void showServers(const std::shared_ptr<User> &user);
    void openDashboard(QSize size = {900, 650});

    // Demo-like figures of a server that is heard from.
    static void setLiveFigures(Server &server);
    void publish();
    QList<ArmServerBriefCard *> cards() const;
    template <typename T = QWidget>
    static T *part(QWidget *card, const QString &objectName)
    {
        return card ? card->findChild<T *>(objectName) : nullptr;
    }

    // A simulated server on 127.0.0.1 (free ports, no SSH) with the account
    // "demo" of the given role; the server record is pointed at it with a token.
    HomeServer *startPeer(const QString &role = QStringLiteral("admin"), int statusIntervalMs = 60'000);
    void pointAt(HomeServer *peer, Server &server) const;
    // One online admin server "varnok-home" served by the peer, on the open dashboard.
    std::shared_ptr<Server> showLiveServerOf(HomeServer *peer);
    int peerRequests(HomeServer *peer, const QString &path) const;

    static inline const QString userId = QStringLiteral("0a1b-2c3d");
    QTemporaryDir peerDir;
    std::unique_ptr<HomeServer> peerServer;
};
