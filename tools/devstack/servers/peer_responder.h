#pragma once

#include "http/mini_http_server.h"
#include "peer_request_log.h"

#include <QJsonValue>

#include <memory>

namespace devstack {

// An HttpResponder that notes the answer's status in the peer's request log.
class PeerResponder {
public:
    PeerResponder() = default;
    PeerResponder(HttpResponder responder, std::weak_ptr<PeerRequestLog> log, qint64 seq)
        : m_responder(std::move(responder)), m_log(std::move(log)), m_seq(seq)
    {
    }

    void respond(int status, const QByteArray &body = {}, HttpHeaders headers = {});
    void respondJson(int status, const QJsonValue &value, HttpHeaders headers = {});
    void respondRawJson(int status, const QByteArray &json, HttpHeaders headers = {});
    // {"detail": text}, the error shape of the portal.
    void respondError(int status, const QString &detail);
    void respondStream(int status, HttpHeaders headers, std::unique_ptr<QIODevice> device, qint64 length);
    void dropConnection();
    bool isAnswered() const { return m_responder.isAnswered(); }

private:
    void note(int status);

    HttpResponder m_responder;
    std::weak_ptr<PeerRequestLog> m_log;
    qint64 m_seq = 0;
};

// Small helpers shared by the peers' handlers.
QByteArray toJsonBytes(const QJsonValue &value);
// The control route of a request log: GET reads (after "?after=N"), DELETE empties.
void serveRequestLog(PeerRequestLog &log, const HttpServerRequest &request, PeerResponder &responder);
// Parses a JSON object body; false (and an answered 400) when it is not one.
bool readJsonObject(const HttpServerRequest &request, PeerResponder &responder, QJsonObject *out);
// The same for control routes, where a missing body is an empty object.
bool readControlBody(const HttpServerRequest &request, PeerResponder &responder, QJsonObject *out);

} // namespace devstack
