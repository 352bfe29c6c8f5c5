#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace devstack {

struct HttpServerRequest;

// One injected misbehaviour for requests whose path starts with `prefix`
// (and, when set, that came in on `host`, "address:port" or "address").
struct Fault {
    int id = 0;
    QString prefix;
    QString host;
    QString method; // empty: any
    int status = 0; // answer this status instead of the real answer
    int delayMs = 0; // hold the request back this long first
    int lateAnswerMs = 0; // answer at once, but send the answer this much later (a stale answer)
    bool drop = false; // close the connection without an answer (Qt resends a request once
                       // when a reused connection closes so: count 2 makes one failure)
    bool malformedJson = false; // the real answer with its body cut short
    QJsonValue body = QJsonValue::Undefined; // with status: this JSON as the answer's body
    // The real answer, but the connection ends after this many body bytes
    // (-1: never): closed, or with hang left open and silent.
    qint64 cutAfterBytes = -1;
    bool hang = false;
    int remaining = 1; // requests still to hit; -1: until cleared

    static std::optional<Fault> fromJson(const QJsonObject &object, QString *error);
    QJsonObject toJson() const;
};

class FaultInjector {
public:
    int add(Fault fault);
    // The first fault matching the request, counted as used.
    std::optional<Fault> take(const HttpServerRequest &request);
    bool remove(int id);
    void clear() { m_faults.clear(); }
    QJsonArray toJson() const;
    bool isEmpty() const { return m_faults.isEmpty(); }

    // Cuts a JSON body so that no parser accepts it.
    static QByteArray malform(const QByteArray &body);

private:
    int m_nextId = 1;
    QList<Fault> m_faults;
};

} // namespace devstack
