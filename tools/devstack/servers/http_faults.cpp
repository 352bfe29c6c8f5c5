/*
 * Applies injected faults to HTTP requests before they reach the real handler. Rules come from
 * JSON through fromJson(), which refuses values that make no sense, and are kept in the order they
 * were added. run() asks take() for the first matching rule, which also uses up one of its hits,
 * and then drops, answers or passes on the request, after a delay if the rule has one.
 */
#include "http_faults.h"

#include <QPointer>
#include <QTimer>

bool HttpFaultRule::matches(const HttpServerRequest &request) const
{
    if (!method.isEmpty() && method.compare(QString::fromLatin1(request.method), Qt::CaseInsensitive) != 0)
        return false;
    if (path.isEmpty())
        return true;
    if (path.endsWith(QLatin1Char('*')))
        return request.path.startsWith(path.chopped(1));
    return request.path == path;
}

QJsonObject HttpFaultRule::toJson() const
{
    QJsonObject o{{QStringLiteral("method"), method},     {QStringLiteral("path"), path},
                  {QStringLiteral("status"), status},     {QStringLiteral("delay_ms"), delayMs},
                  {QStringLiteral("malformed_json"), malformedJson}, {QStringLiteral("drop"), drop},
                  {QStringLiteral("times"), times}};
    if (!body.isEmpty())
        o.insert(QStringLiteral("body"), QString::fromUtf8(body));
    return o;
}

// Missing or wrongly typed fields fall back to their defaults before the checks run, so a status
// given as text counts as not set. On refusal the reason is written through `error`, which must
// not be null.
std::optional<HttpFaultRule> HttpFaultRule::fromJson(const QJsonObject &o, QString *error)
{
    HttpFaultRule rule;
    rule.method = o.value(QStringLiteral("method")).toString();
    rule.path = o.value(QStringLiteral("path")).toString();
    rule.status = o.value(QStringLiteral("status")).toInt(0);
    rule.body = o.value(QStringLiteral("body")).toString().toUtf8();
    rule.delayMs = o.value(QStringLiteral("delay_ms")).toInt(0);
    rule.malformedJson = o.value(QStringLiteral("malformed_json")).toBool(false);
    rule.drop = o.value(QStringLiteral("drop")).toBool(false);
    rule.times = o.value(QStringLiteral("times")).toInt(-1);
    if (rule.status != 0 && (rule.status < 100 || rule.status > 599)) {
        *error = QStringLiteral("status must be between 100 and 599");
        return std::nullopt;
    }
    if (rule.delayMs < 0 || rule.delayMs > 600000) {
        *error = QStringLiteral("delay_ms must be between 0 and 600000");
        return std::nullopt;
    }
    // Zero is refused because take() counts down only positive values, so a rule with 0 would go
    // on hitting just as -1 does.
    if (rule.times == 0 || rule.times < -1) {
        *error = QStringLiteral("times must be positive or -1");
        return std::nullopt;
    }
    if (rule.status == 0 && rule.delayMs == 0 && !rule.malformedJson && !rule.drop) {
        *error = QStringLiteral("a fault needs one of status, delay_ms, malformed_json, drop");
        return std::nullopt;
    }
    return rule;
}

QJsonArray HttpFaults::toJson() const
{
    QJsonArray out;
    for (const auto &rule : m_rules)
        out.append(rule.toJson());
    return out;
}

std::optional<HttpFaultRule> HttpFaults::take(const HttpServerRequest &request)
{
    for (int i = 0; i < m_rules.size(); ++i) {
        if (!m_rules[i].matches(request))
            continue;
        // Copied first, since removeAt() may take the rule out of the list. With times 2, the
        // first hit leaves 1 and the second removes the rule; the third request then falls to the
        // next rule that matches.
        HttpFaultRule rule = m_rules[i];
        if (m_rules[i].times > 0 && --m_rules[i].times == 0)
            m_rules.removeAt(i);
        return rule;
    }
    return std::nullopt;
}

void HttpFaults::run(const HttpServerRequest &request, PeerResponder responder, QObject *context, const Handler &handler)
{
    // The hit is counted when the request arrives, not when a delay ends, so requests arriving
    // during the delay see the reduced count.
    const std::optional<HttpFaultRule> rule = take(request);
    if (!rule) {
        handler(request, responder);
        return;
    }
    // Everything is captured by value because a delayed run happens after this function has
    // returned. Only one outcome applies, in the order drop, status, cut JSON; a rule with nothing
    // but a delay ends in the normal handler.
    auto act = [rule = *rule, request, responder, handler]() mutable {
        if (rule.drop) {
            responder.dropConnection();
        } else if (rule.status != 0) {
            if (rule.body.isEmpty())
                responder.respondError(rule.status, QStringLiteral("injected fault"));
            else
                responder.respond(rule.status, rule.body);
        } else if (rule.malformedJson) {
            responder.respondRawJson(200, QByteArrayLiteral("{\"detail\": \"cut sh"));
        } else {
            handler(request, responder);
        }
    };
    // The timer is tied to `context`: if that object is destroyed during the delay, the action
    // does not run.
    if (rule->delayMs > 0)
        QTimer::singleShot(rule->delayMs, context, std::move(act));
    else
        act();
}
