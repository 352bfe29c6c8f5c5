#pragma once

#include "http/mini_http_server.h"

#include <QJsonArray>
#include <QList>
#include <QString>

namespace devstack {

struct PeerRequestLogEntry {
    qint64 seq = 0;
    qint64 atMs = 0; // since the epoch
    QString method;
    QString path;
    QString query;
    QString peer;
    QString jsonBody; // a small JSON body as sent (the "/dl/" and "/dir/" calls); never forms
    QString range; // the "Range" header, when one came
    int status = 0; // 0: not answered (yet), -1: connection dropped
};

// What a peer was asked and what it answered, newest last, bounded.
class PeerRequestLog {
public:
    explicit PeerRequestLog(int capacity = 2000) : m_capacity(capacity) {}

    qint64 begin(const HttpServerRequest &request);
    void finish(qint64 seq, int status);
    QList<PeerRequestLogEntry> entries() const { return m_entries; }
    // Entries with a sequence number above `afterSeq`.
    QJsonArray toJson(qint64 afterSeq = 0) const;
    void clear() { m_entries.clear(); }

private:
    int m_capacity;
    qint64 m_nextSeq = 1;
    QList<PeerRequestLogEntry> m_entries;
};

} // namespace devstack
