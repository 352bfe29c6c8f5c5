#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QList>
#include <QString>

namespace devstack {

struct HttpServerRequest;

// Which credentials a request presented, never the secrets themselves.
struct PresentedCredentials {
    QString kind; // "none", "anon", "user", "service", "expired", "invalid", "basic", ...
    QString userId;
};

struct RequestLogEntry {
    qint64 seq = 0;
    QDateTime at;
    QString host; // address:port the request came in on
    QString method;
    QString path;
    QString query; // decoded, without any "apikey" parameter
    PresentedCredentials credentials;
    int status = -1; // -1 while unanswered, 0 when the connection was dropped
    qint64 durationMs = 0;
};

// The most recent requests of every listener the devstack instruments.
class RequestLog {
public:
    explicit RequestLog(int capacity = 2000) : m_capacity(capacity) {}

    qint64 begin(const HttpServerRequest &request, PresentedCredentials credentials);
    void finish(qint64 seq, int status);

    const QList<RequestLogEntry> &entries() const { return m_entries; }
    // Entries whose path starts with `prefix` and whose seq is above `afterSeq`.
    QJsonArray toJson(const QString &prefix = {}, qint64 afterSeq = 0) const;
    void clear() { m_entries.clear(); }

private:
    int m_capacity;
    qint64 m_nextSeq = 1;
    QList<RequestLogEntry> m_entries;
};

} // namespace devstack
