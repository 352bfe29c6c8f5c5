#pragma once

#include "http/mini_http_server.h"

#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QObject>

#include <memory>

namespace devstack {

struct LogStoreEntry {
    QMap<QString, QString> labels;
    QString timestamp; // nanoseconds since the epoch, as sent
    QString line;
    QByteArray authorization; // never the secret itself: "basic-ok" or "basic-bad" / "none"
};

// A Loki-compatible push endpoint: checks Basic auth and the push format the
// way the real store does, keeps what came, and can be told to misbehave.
class LogStore : public QObject {
    Q_OBJECT
public:
    LogStore(QString user, QString password, QObject *parent = nullptr);

    // Handles "/loki/api/v1/push"; answers false for other paths.
    bool handle(const HttpServerRequest &request, HttpResponder &responder);

    // Standalone use: its own listener on loopback.
    bool listen(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0);
    QUrl baseUrl() const;

    const QList<LogStoreEntry> &entries() const { return m_entries; }
    int requestCount() const { return m_requests; }
    void clear();
    QJsonArray entriesJson() const;

    // Faults: the next `count` pushes get `status`, or no answer at all (hang = status 0).
    void failNext(int status, int count);
    void hangNext(int count) { failNext(0, count); }
    // Every answer is held back this long.
    void setDelay(int ms) { m_delayMs = ms; }

signals:
    void received(const LogStoreEntry &entry);

private:
    QString m_user;
    QString m_password;
    QList<LogStoreEntry> m_entries;
    int m_requests = 0;
    int m_faultStatus = 0;
    int m_faultCount = 0;
    int m_delayMs = 0;
    std::unique_ptr<MiniHttpServer> m_server;
    QList<HttpResponder> m_hung;
};

} // namespace devstack
