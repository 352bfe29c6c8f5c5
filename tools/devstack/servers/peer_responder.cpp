/*
 * Passes answers on to the HTTP responder after entering their status in the request log, and
 * offers JSON helpers to the handlers. Each answering method goes through note before it sends,
 * directly or by way of respondRawJson, where respondJson and respondError end up. The body
 * readers answer a bad body themselves, so a handler that gets false must return without answering
 * again.
 */
#include "peer_responder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace devstack {

QByteArray toJsonBytes(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // Scalars: wrap and cut the brackets off.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The text a is wrapped as ["a"], five characters, and mid(1, 3) leaves "a" with its quotes.
    return wrapped.mid(1, wrapped.size() - 2);
}

bool readJsonObject(const HttpServerRequest &request, PeerResponder &responder, QJsonObject *out)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        responder.respondError(400, QStringLiteral("body must be a JSON object"));
        return false;
    }
    *out = doc.object();
    return true;
}

bool readControlBody(const HttpServerRequest &request, PeerResponder &responder, QJsonObject *out)
{
    if (request.body.trimmed().isEmpty()) {
        *out = {};
        return true;
    }
    return readJsonObject(request, responder, out);
}

void serveRequestLog(PeerRequestLog &log, const HttpServerRequest &request, PeerResponder &responder)
{
    if (request.method == "DELETE") {
        log.clear();
        responder.respond(204);
    } else if (request.method == "GET") {
        // A missing or non-numeric "after" becomes 0, which selects the whole log because numbers
        // start at 1.
        responder.respondJson(200, log.toJson(request.query.queryItemValue(QStringLiteral("after")).toLongLong()));
    } else {
        responder.respondError(405, QStringLiteral("method not allowed"));
    }
}

void PeerResponder::note(int status)
{
    // The first answer's status stands. Callers must note before they send, since afterwards this
    // check would skip the entry.
    if (m_responder.isAnswered())
        return;
    // The log is held weakly, so an answer that outlives it is still sent, just not recorded.
    if (auto log = m_log.lock())
        log->finish(m_seq, status);
}

void PeerResponder::respond(int status, const QByteArray &body, HttpHeaders headers)
{
    note(status);
    m_responder.respond(status, body, std::move(headers));
}

void PeerResponder::respondJson(int status, const QJsonValue &value, HttpHeaders headers)
{
    respondRawJson(status, toJsonBytes(value), std::move(headers));
}

void PeerResponder::respondRawJson(int status, const QByteArray &json, HttpHeaders headers)
{
    note(status);
    m_responder.respondJson(status, json, std::move(headers));
}

void PeerResponder::respondError(int status, const QString &detail)
{
    respondJson(status, QJsonObject{{QStringLiteral("detail"), detail}});
}

void PeerResponder::respondStream(int status, HttpHeaders headers, std::unique_ptr<QIODevice> device, qint64 length)
{
    note(status);
    m_responder.respondStream(status, std::move(headers), std::move(device), length);
}

void PeerResponder::dropConnection()
{
    note(-1);
    m_responder.dropConnection();
}

} // namespace devstack
