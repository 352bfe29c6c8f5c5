/*
 * Turns JSON descriptions into checked faults, keeps them in order of arrival and hands them out
 * to matching requests. A request uses up at most one fault: the first that fits its path, address
 * and method, whose count then goes down until it is removed. The injector only selects the fault;
 * carrying out the delay, drop or changed answer is left to the caller of take().
 */
#include "control/fault_injector.h"

#include "http/mini_http_server.h"

namespace devstack {

// Missing fields and those of the wrong type fall back to defaults, so a status given as the
// string "503" counts as 0. On failure the message is written through error without a null check,
// so callers must pass a valid pointer.
std::optional<Fault> Fault::fromJson(const QJsonObject &object, QString *error)
{
    Fault f;
    f.prefix = object.value(QStringLiteral("prefix")).toString();
    f.host = object.value(QStringLiteral("host")).toString();
    // take() compares methods exactly, so "get" has to become "GET" here.
    f.method = object.value(QStringLiteral("method")).toString().toUpper();
    f.status = object.value(QStringLiteral("status")).toInt(0);
    f.delayMs = object.value(QStringLiteral("delayMs")).toInt(0);
    f.lateAnswerMs = object.value(QStringLiteral("lateAnswerMs")).toInt(0);
    f.drop = object.value(QStringLiteral("drop")).toBool(false);
    f.malformedJson = object.value(QStringLiteral("malformedJson")).toBool(false);
    f.remaining = object.value(QStringLiteral("count")).toInt(1);
    // An absent body stays undefined, while an explicit null is a real body and needs a status
    // too.
    f.body = object.value(QStringLiteral("body"));
    f.cutAfterBytes = object.value(QStringLiteral("cutAfterBytes")).toInteger(-1);
    f.hang = object.value(QStringLiteral("hang")).toBool(false);
    if (!f.body.isUndefined() && f.status == 0) {
        *error = QStringLiteral("\"body\" goes with \"status\"");
        return std::nullopt;
    }
    // A cut at 0 bytes is valid and ends the body before its first byte; only negative values mean
    // no cut.
    if (f.hang && f.cutAfterBytes < 0) {
        *error = QStringLiteral("\"hang\" goes with \"cutAfterBytes\"");
        return std::nullopt;
    }
    if (!f.prefix.startsWith(QLatin1Char('/'))) {
        *error = QStringLiteral("\"prefix\" must be a path starting with /");
        return std::nullopt;
    }
    if (f.status != 0 && (f.status < 100 || f.status > 599)) {
        *error = QStringLiteral("\"status\" must be an HTTP status");
        return std::nullopt;
    }
    if (f.delayMs < 0 || f.delayMs > 10 * 60 * 1000) {
        *error = QStringLiteral("\"delayMs\" must be between 0 and 600000");
        return std::nullopt;
    }
    if (f.lateAnswerMs < 0 || f.lateAnswerMs > 10 * 60 * 1000) {
        *error = QStringLiteral("\"lateAnswerMs\" must be between 0 and 600000");
        return std::nullopt;
    }
    if (f.remaining == 0 || f.remaining < -1) {
        *error = QStringLiteral("\"count\" must be positive, or -1 for every request");
        return std::nullopt;
    }
    // Refuses a fault that would match requests and change nothing. "hang" is not listed because
    // it already requires a cut above.
    if (f.status == 0 && f.delayMs == 0 && f.lateAnswerMs == 0 && !f.drop && !f.malformedJson && f.cutAfterBytes < 0) {
        *error = QStringLiteral("a fault needs one of \"status\", \"delayMs\", \"lateAnswerMs\", \"drop\", \"malformedJson\", \"cutAfterBytes\"");
        return std::nullopt;
    }
    return f;
}

// Leaves out settings that are off. "count" is what remains now, not what was first asked for.
QJsonObject Fault::toJson() const
{
    QJsonObject o{{QStringLiteral("id"), id},
                  {QStringLiteral("prefix"), prefix},
                  {QStringLiteral("count"), remaining}};
    if (!host.isEmpty())
        o.insert(QStringLiteral("host"), host);
    if (!method.isEmpty())
        o.insert(QStringLiteral("method"), method);
    if (status)
        o.insert(QStringLiteral("status"), status);
    if (delayMs)
        o.insert(QStringLiteral("delayMs"), delayMs);
    if (lateAnswerMs)
        o.insert(QStringLiteral("lateAnswerMs"), lateAnswerMs);
    if (drop)
        o.insert(QStringLiteral("drop"), true);
    if (malformedJson)
        o.insert(QStringLiteral("malformedJson"), true);
    if (!body.isUndefined())
        o.insert(QStringLiteral("body"), body);
    if (cutAfterBytes >= 0)
        o.insert(QStringLiteral("cutAfterBytes"), cutAfterBytes);
    if (hang)
        o.insert(QStringLiteral("hang"), true);
    return o;
}

int FaultInjector::add(Fault fault)
{
    // Replaces any id the caller set. Numbers are not reused after remove() or clear(), so an old
    // id cannot hit a newer fault.
    fault.id = m_nextId++;
    m_faults.append(fault);
    return fault.id;
}

std::optional<Fault> FaultInjector::take(const HttpServerRequest &request)
{
    const QString address = request.localAddress.toString();
    const QString hostPort = QStringLiteral("%1:%2").arg(address).arg(request.localPort);
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault &f = m_faults[i];
        // A plain text prefix: "/rest" also matches "/restore".
        if (!request.path.startsWith(f.prefix))
            continue;
        if (!f.host.isEmpty() && f.host != address && f.host != hostPort)
            continue;
        if (!f.method.isEmpty() && f.method != QString::fromLatin1(request.method))
            continue;
        // Copied first because f refers into the list and the removal below would leave it
        // dangling. With count 2, the first hit leaves 1 and the second reaches 0 and removes the
        // fault. A count of -1 is skipped by the test and stays until cleared.
        const Fault hit = f;
        if (f.remaining > 0 && --f.remaining == 0)
            m_faults.remove(i);
        return hit;
    }
    return std::nullopt;
}

bool FaultInjector::remove(int id)
{
    return m_faults.removeIf([id](const Fault &f) { return f.id == id; }) > 0;
}

QJsonArray FaultInjector::toJson() const
{
    QJsonArray out;
    for (const auto &f : m_faults)
        out.append(f.toJson());
    return out;
}

QByteArray FaultInjector::malform(const QByteArray &body)
{
    // A proper prefix of an object or array never closes it; anything else
    // goes behind an opened key.
    const QByteArray trimmed = body.trimmed();
    // The 7 bytes {"a":1} are cut to the 3 bytes {"a, and [] to a lone bracket.
    if (trimmed.size() >= 2 && (trimmed.front() == '{' || trimmed.front() == '['))
        return trimmed.left(trimmed.size() / 2);
    // For example, null becomes {"nu, and an empty body becomes {" alone.
    return "{\"" + trimmed.left(trimmed.size() / 2);
}

} // namespace devstack
