/*
 * Keeps a bounded list of requests for later inspection. begin() stores an entry and returns its
 * sequence number, which the caller hands to finish() once the status is known. toJson() lists
 * entries oldest first.
 */
#include "control/request_log.h"

#include "http/mini_http_server.h"

#include <QJsonObject>

namespace devstack {

qint64 RequestLog::begin(const HttpServerRequest &request, PresentedCredentials credentials)
{
    // Works on a copy, so the key stays out of the log while the request itself keeps it.
    QUrlQuery query(request.query);
    query.removeAllQueryItems(QStringLiteral("apikey"));
    RequestLogEntry entry;
    entry.seq = m_nextSeq++;
    entry.at = QDateTime::currentDateTimeUtc();
    entry.host = QStringLiteral("%1:%2").arg(request.localAddress.toString()).arg(request.localPort);
    entry.method = QString::fromLatin1(request.method);
    entry.path = request.path;
    entry.query = query.toString(QUrl::FullyDecoded);
    entry.credentials = std::move(credentials);
    m_entries.append(entry);
    // Drops the oldest entries once the list exceeds its capacity.
    if (m_entries.size() > m_capacity)
        m_entries.remove(0, m_entries.size() - m_capacity);
    return entry.seq;
}

// If the entry was already pushed out, nothing matches and the call does nothing.
void RequestLog::finish(qint64 seq, int status)
{
    // Recent entries are at the end.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->seq == seq) {
            it->status = status;
            // Measured by the system clock, so a clock change in between shifts the result.
            it->durationMs = it->at.msecsTo(QDateTime::currentDateTimeUtc());
            return;
        }
    }
}

QJsonArray RequestLog::toJson(const QString &prefix, qint64 afterSeq) const
{
    QJsonArray out;
    for (const auto &e : m_entries) {
        // afterSeq is exclusive, and an empty prefix matches every path.
        if (e.seq <= afterSeq || !e.path.startsWith(prefix))
            continue;
        QJsonObject o{{QStringLiteral("seq"), e.seq},
                      {QStringLiteral("at"), e.at.toString(Qt::ISODateWithMs)},
                      {QStringLiteral("host"), e.host},
                      {QStringLiteral("method"), e.method},
                      {QStringLiteral("path"), e.path},
                      {QStringLiteral("query"), e.query},
                      {QStringLiteral("credentials"), e.credentials.kind},
                      {QStringLiteral("durationMs"), e.durationMs}};
        if (!e.credentials.userId.isEmpty())
            o.insert(QStringLiteral("userId"), e.credentials.userId);
        // A negative status is shown as null.
        o.insert(QStringLiteral("status"), e.status < 0 ? QJsonValue() : QJsonValue(e.status));
        out.append(o);
    }
    return out;
}

} // namespace devstack
