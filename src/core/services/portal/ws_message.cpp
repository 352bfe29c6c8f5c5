/*
 * Sorts a decoded websocket message into a status or an event and checks its types on the way. The
 * presence of "cpu_load" decides: with it the load, temperature, memory and traffic figures are
 * read, without it the message is kept whole as an event. Absent figures keep the defaults of
 * WsMessage, while a figure of the wrong type throws FormatError and no message is returned.
 */
#include "services/portal/ws_message.h"

#include "services/portal/json_reader.h"
#include "utilities/errors.h"

#include <QJsonArray>

namespace varnok {

namespace {

// A missing key reads as undefined and an explicit null as null; both mean that the default stays.
bool absent(const QJsonValue &v)
{
    return v.isNull() || v.isUndefined();
}

// Only a minimum length is enforced; longer lists pass and their extra elements are left unread.
QJsonArray list(const QJsonValue &v, const QString &what, qsizetype minSize)
{
    if (!v.isArray() || v.toArray().size() < minSize)
        throw FormatError(QStringLiteral("%1 must be a list of at least %2").arg(what).arg(minSize));
    return v.toArray();
}

QString text(const QJsonValue &v, const QString &what)
{
    if (!v.isString())
        throw FormatError(QStringLiteral("%1 must be a text").arg(what));
    return v.toString();
}

} // namespace

WsMessage WsMessage::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        throw FormatError(QStringLiteral("a websocket message must be an object"));
    const QJsonObject o = json.toObject();
    WsMessage m;
    const QJsonValue cpuLoad = o.value(QLatin1String("cpu_load"));
    // This test comes first, so a message with both "cpu_load" and "event" is a status and its
    // event text is not read.
    if (!absent(cpuLoad)) {
        m.kind = Kind::status;
        m.cpuLoad = JsonReader::real(cpuLoad, QStringLiteral("\"cpu_load\""));
        const QJsonValue temp = o.value(QLatin1String("cpu_temp"));
        if (!absent(temp)) {
            const QJsonArray t = list(temp, QStringLiteral("\"cpu_temp\""), 1);
            m.cpuTemp = JsonReader::real(t.at(0), QStringLiteral("\"cpu_temp\"[0]"));
            // The second temperature is checked but not kept: [51.5, 60.0] gives 51.5, while a
            // second element that is not a real rejects the whole message.
            if (t.size() > 1)
                JsonReader::real(t.at(1), QStringLiteral("\"cpu_temp\"[1]"));
        }
        const QJsonValue mem = o.value(QLatin1String("mem_load"));
        if (!absent(mem))
            m.memLoad = JsonReader::real(mem, QStringLiteral("\"mem_load\""));
        const QJsonValue traffic = o.value(QLatin1String("traffic"));
        if (!absent(traffic)) {
            // Both directions are needed at once, down first and then up; a list with one element
            // throws instead of leaving the other at "0".
            const QJsonArray t = list(traffic, QStringLiteral("\"traffic\""), 2);
            m.trafficDown = text(t.at(0), QStringLiteral("\"traffic\"[0]"));
            m.trafficUp = text(t.at(1), QStringLiteral("\"traffic\"[1]"));
        }
        return m;
    }
    m.kind = Kind::event;
    // A missing or non-text "event" gives empty text here rather than an error, so such a message
    // matches neither USB test.
    m.event = o.value(QLatin1String("event")).toString();
    // The integer marks serve the type checks only; they are taken off so that readers of the body
    // see ordinary JSON numbers.
    m.body = JsonReader::unmarked(o).toObject();
    return m;
}

} // namespace varnok
