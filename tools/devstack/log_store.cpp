/*
 * Stands in for a log service's push endpoint: a POST to one path is checked for credentials, JSON
 * shape and size limits, then its lines are kept in memory and announced through received().
 * handle() can serve a request passed in from another server, or from the store's own listener
 * once listen() has made one. A request for the path is counted, and may use up an injected fault,
 * before anything else about it is checked. Entries are kept only when the whole push passes.
 */
#include "log_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

namespace devstack {

LogStore::LogStore(QString user, QString password, QObject *parent)
    : QObject(parent), m_user(std::move(user)), m_password(std::move(password))
{
}

// Makes a new server on each call, replacing an earlier one. The handler may capture this because
// the store owns the server.
bool LogStore::listen(const QHostAddress &address, quint16 port)
{
    m_server = std::make_unique<MiniHttpServer>();
    m_server->setHandler([this](const HttpServerRequest &request, HttpResponder responder) {
        if (!handle(request, responder))
            responder.respond(404, "404 page not found\n");
    });
    return m_server->listen(address, port);
}

QUrl LogStore::baseUrl() const
{
    // Without listen() there is no server of its own, and the URL is empty.
    if (!m_server)
        return {};
    return QUrl(QStringLiteral("http://%1:%2").arg(m_server->address().toString()).arg(m_server->port()));
}

// Pending faults, the delay and the hung responders stay as they are.
void LogStore::clear()
{
    m_entries.clear();
    m_requests = 0;
}

// Replaces what is left of an earlier fault; it does not queue behind it.
void LogStore::failNext(int status, int count)
{
    m_faultStatus = status;
    m_faultCount = count;
}

QJsonArray LogStore::entriesJson() const
{
    QJsonArray out;
    for (const auto &e : m_entries) {
        QJsonObject labels;
        for (auto it = e.labels.begin(); it != e.labels.end(); ++it)
            labels.insert(it.key(), it.value());
        out.append(QJsonObject{{QStringLiteral("labels"), labels},
                               {QStringLiteral("timestamp"), e.timestamp},
                               {QStringLiteral("line"), e.line}});
    }
    return out;
}

bool LogStore::handle(const HttpServerRequest &request, HttpResponder &responder)
{
    if (request.path != QLatin1String("/loki/api/v1/push"))
        return false;
    ++m_requests;
    // Holds a copy of the responder, which shares its exchange, so a delayed answer still goes out
    // after handle() has returned. With this as the timer's context, destroying the store cancels
    // the answer.
    auto answer = [this, responder](int status, QByteArray body) mutable {
        if (m_delayMs > 0)
            QTimer::singleShot(m_delayMs, this, [responder, status, body]() mutable { responder.respond(status, body); });
        else
            responder.respond(status, body);
    };
    // Faults come ahead of the method and credential checks, so a GET or a wrong password uses one
    // up too: after failNext(500, 2) the next two requests get 500 and the third is checked
    // normally.
    if (m_faultCount > 0) {
        --m_faultCount;
        if (m_faultStatus == 0)
            m_hung.append(responder); // never answered while the store lives
        else
            answer(m_faultStatus, "injected failure\n");
        return true;
    }
    if (request.method != "POST") {
        answer(405, "method not allowed\n");
        return true;
    }
    // The header must match byte for byte: user "a" with password "b" gives "Basic YTpi".
    const QByteArray expected = "Basic " + (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64();
    if (request.header("authorization") != expected) {
        answer(401, "no org id\n");
        return true;
    }
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        answer(400, "loghttp.PushRequest.Streams: ReadArray: expect [ or n, but found " + request.body.left(1) + "\n");
        return true;
    }
    static const QRegularExpression labelName(QStringLiteral("^[a-zA-Z_:][a-zA-Z0-9_:]*$"));
    // Gathered apart from m_entries, so a bad value in the last stream also discards the good ones
    // before it.
    QList<LogStoreEntry> accepted;
    for (const QJsonValue &sv : doc.object().value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = sv.toObject().value(QStringLiteral("stream")).toObject();
        if (stream.size() > 15) {
            answer(400, "entry for stream has " + QByteArray::number(stream.size()) + " label names; limit 15\n");
            return true;
        }
        QMap<QString, QString> labels;
        for (auto it = stream.begin(); it != stream.end(); ++it) {
            if (!labelName.match(it.key()).hasMatch() || !it.value().isString()) {
                answer(400, "error parsing labels: invalid label " + it.key().toUtf8() + "\n");
                return true;
            }
            if (it.value().toString().size() > 2048) {
                answer(400, "label value too long\n");
                return true;
            }
            labels.insert(it.key(), it.value().toString());
        }
        for (const QJsonValue &vv : sv.toObject().value(QStringLiteral("values")).toArray()) {
            const QJsonArray pair = vv.toArray();
            if (pair.size() < 2 || !pair.at(0).isString() || !pair.at(1).isString()) {
                answer(400, "loghttp.PushRequest.Streams: timestamps and lines must be strings\n");
                return true;
            }
            bool ok = false;
            // Only the check matters; the entry keeps the timestamp's text as sent.
            pair.at(0).toString().toLongLong(&ok);
            if (!ok) {
                answer(400, "timestamp is not a number\n");
                return true;
            }
            // Counted in UTF-8 bytes, while the label limit above counts UTF-16 units: 262144
            // bytes pass, one more is refused.
            if (pair.at(1).toString().toUtf8().size() > 256 * 1024) {
                answer(400, "line too long\n");
                return true;
            }
            accepted.append(LogStoreEntry{labels, pair.at(0).toString(), pair.at(1).toString(), "basic-ok"});
        }
    }
    for (const auto &entry : accepted) {
        m_entries.append(entry);
        emit received(entry);
    }
    answer(204, {});
    return true;
}

} // namespace devstack
