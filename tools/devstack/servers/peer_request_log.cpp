/*
 * Keeps a bounded, ordered journal of HTTP requests. A request is entered by begin before its
 * answer is known, and the number begin returns is later handed to finish together with the
 * status. A reader can poll toJson with the last number it has seen, because numbers keep growing
 * even after entries are dropped or cleared.
 */
#include "peer_request_log.h"

#include <QDateTime>
#include <QJsonObject>

namespace devstack {

qint64 PeerRequestLog::begin(const HttpServerRequest &request)
{
    PeerRequestLogEntry entry;
    entry.seq = m_nextSeq++;
    entry.atMs = QDateTime::currentMSecsSinceEpoch();
    entry.method = QString::fromLatin1(request.method);
    entry.path = request.path;
    entry.query = request.query.toString(QUrl::FullyDecoded);
    entry.peer = request.peerAddress.toString();
    // Bodies tell what a client sent; forms (credentials) and large uploads stay out.
    if (request.header("content-type").startsWith("application/json") && request.body.size() <= 4096)
        entry.jsonBody = QString::fromUtf8(request.body);
    entry.range = QString::fromLatin1(request.header("range"));
    m_entries.append(entry);
    // Entries are cut from the front, so the oldest go first: at the default capacity of 2000, the
    // 2001st request pushes out the first.
    if (m_entries.size() > m_capacity)
        m_entries.remove(0, m_entries.size() - m_capacity);
    return entry.seq;
}

void PeerRequestLog::finish(qint64 seq, int status)
{
    // Searching from the newest end finds a recent request quickly; a number that was already
    // dropped or cleared matches nothing and is ignored.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it) {
        if (it->seq == seq) {
            it->status = status;
            return;
        }
    }
}

QJsonArray PeerRequestLog::toJson(qint64 afterSeq) const
{
    QJsonArray out;
    for (const auto &e : m_entries) {
        if (e.seq <= afterSeq)
            continue;
        QJsonObject entry{{QStringLiteral("seq"), e.seq},
                          {QStringLiteral("at"), QDateTime::fromMSecsSinceEpoch(e.atMs, Qt::UTC).toString(Qt::ISODateWithMs)},
                          {QStringLiteral("method"), e.method},
                          {QStringLiteral("path"), e.path},
                          {QStringLiteral("query"), e.query},
                          {QStringLiteral("peer"), e.peer},
                          {QStringLiteral("status"), e.status}};
        if (!e.jsonBody.isEmpty())
            entry.insert(QStringLiteral("body"), e.jsonBody);
        if (!e.range.isEmpty())
            entry.insert(QStringLiteral("range"), e.range);
        out.append(entry);
    }
    return out;
}

} // namespace devstack
