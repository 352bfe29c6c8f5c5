#pragma once

#include "http/mini_http_server.h"
#include "peer_responder.h"

namespace devstack {

class HomeServer;
struct ServerAccount;

// The portal's HTTP routes: token, echo, host status, power and media calls,
// the "/dir/" family (DirApi) and the download tasks under "/dl/".
class PortalApi {
public:
    explicit PortalApi(HomeServer &server) : m_server(server) {}

    void handle(const HttpServerRequest &request, PeerResponder responder);

    // Fields of an application/x-www-form-urlencoded body.
    static QMap<QString, QString> formFields(const QByteArray &body);

private:
    void token(const HttpServerRequest &request, PeerResponder &responder);
    void host(PeerResponder &responder);
    void gnome(const QString &action, const ServerAccount &account, PeerResponder &responder);
    void downloads(const QString &action, const HttpServerRequest &request, PeerResponder &responder);

    HomeServer &m_server;
};

} // namespace devstack
