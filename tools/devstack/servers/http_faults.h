#pragma once

#include "http/mini_http_server.h"
#include "peer_responder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>

#include <functional>
#include <optional>

// One way for a peer to misbehave on requests that match.
struct HttpFaultRule {
    QString method;           // empty: any
    QString path;             // exact, or a prefix when it ends with "*"; empty: any
    int status = 0;           // answer this status instead (0: no)
    QByteArray body;          // body of that answer; default {"detail": "injected fault"}
    int delayMs = 0;          // hold the request back first
    bool malformedJson = false; // answer 200 with a JSON text cut short
    bool drop = false;        // close the connection without an answer
    int times = -1;           // how many requests it hits; -1: until cleared

    bool matches(const HttpServerRequest &request) const;
    QJsonObject toJson() const;
    static std::optional<HttpFaultRule> fromJson(const QJsonObject &object, QString *error);
};

// The fault rules of one peer; the first matching rule wins.
class HttpFaults {
public:
    using Handler = std::function<void(const HttpServerRequest &, PeerResponder)>;

    void add(const HttpFaultRule &rule) { m_rules.append(rule); }
    void clear() { m_rules.clear(); }
    QJsonArray toJson() const;

    // Runs the handler unless a rule says otherwise. `context` bounds delayed work.
    void run(const HttpServerRequest &request, PeerResponder responder, QObject *context, const Handler &handler);

private:
    std::optional<HttpFaultRule> take(const HttpServerRequest &request);

    QList<HttpFaultRule> m_rules;
};
