/*
 * Converts notifications to and from JSON and describes how they are stored. Reading goes through
 * small typed helpers that treat a missing key and a null alike, as no value, and throw
 * FormatError for anything else that does not fit. The JSON form covers only part of the record:
 * the dismissed, notified and received times and the two flags exist in the store schema alone, so
 * they do not survive a JSON round trip.
 */
#include "services/local_db/notification_state.h"

#include "services/local_db/schema_builders.h"
#include "services/local_db/user.h"
#include "utilities/errors.h"

namespace varnok {

namespace {

[[noreturn]] void wrongType(const QString &key, const QString &expected)
{
    throw FormatError(QStringLiteral("\"%1\" is not %2").arg(key, expected));
}

// An empty string is a present value and comes back as such, not as nullopt.
std::optional<QString> textAt(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    if (!value.isString())
        wrongType(key, QStringLiteral("a text"));
    return value.toString();
}

std::optional<qint64> integerAt(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    // toInteger() gives 0 for a number with a fraction, so 2.5 compares as 2.5 against 0 and is
    // refused, while 7.0 passes as 7. The isDouble() test is still needed: a text such as "7"
    // gives 0 on both sides and would otherwise pass as zero.
    const double number = value.toDouble();
    if (!value.isDouble() || number != double(value.toInteger()))
        wrongType(key, QStringLiteral("an integer"));
    return value.toInteger();
}

// Type errors surface from textAt(); text that parseIso() cannot read throws here, with the text
// quoted in the message.
std::optional<Timestamp> timeAt(const QJsonObject &json, const QString &key)
{
    const auto text = textAt(json, key);
    if (!text)
        return std::nullopt;
    const auto time = Timestamp::parseIso(*text);
    if (!time)
        throw FormatError(QStringLiteral("\"%1\" is not a date-time: %2").arg(key, *text));
    return time;
}

template <typename E>
std::optional<E> enumAt(const QJsonObject &json, const QString &key)
{
    const auto text = textAt(json, key);
    if (!text)
        return std::nullopt;
    const auto value = enumFromName<E>(*text);
    if (!value)
        throw FormatError(QLatin1Char('`') + *text + QStringLiteral("` is not one of the supported values: ")
                          + enumNameList<E>());
    return value;
}

// An absent value becomes an explicit null, which enumAt() reads back as absent.
template <typename E>
QJsonValue enumJson(const std::optional<E> &value)
{
    return value ? QJsonValue(enumName(*value)) : QJsonValue(QJsonValue::Null);
}

} // namespace

// Keys must stay the same as those fromJson() reads, or a value written here is lost on the way
// back.
JsonFields NotificationState::jsonFields() const
{
    return {
        {QStringLiteral("fromId"), toJsonValue(fromId)},
        {QStringLiteral("fromName"), toJsonValue(fromName)},
        {QStringLiteral("fromEmail"), toJsonValue(fromEmail)},
        {QStringLiteral("fromAvatarUrl"), toJsonValue(fromAvatarUrl)},
        {QStringLiteral("to"), toJsonValue(to)},
        {QStringLiteral("event"), enumJson(event)},
        {QStringLiteral("idInSupabase"), toJsonValue(idInSupabase)},
        {QStringLiteral("createdAt"), toJsonValue(createdAt)},
        {QStringLiteral("actionedAt"), toJsonValue(actionedAt)},
        {QStringLiteral("actionedAs"), enumJson(actionedAs)},
        {QStringLiteral("payload"), toJsonValue(payload)},
    };
}

// The first bad value throws and the partly filled record is discarded, so callers never get an
// incomplete one. The id stays unassigned and the user link unset; storing the result therefore
// creates a new row, even when idInSupabase is already present in the store.
std::shared_ptr<NotificationState> NotificationState::fromJson(const QJsonObject &json)
{
    auto n = std::make_shared<NotificationState>();
    n->fromId = textAt(json, QStringLiteral("fromId"));
    n->fromName = textAt(json, QStringLiteral("fromName"));
    n->fromEmail = textAt(json, QStringLiteral("fromEmail"));
    n->fromAvatarUrl = textAt(json, QStringLiteral("fromAvatarUrl"));
    n->to = textAt(json, QStringLiteral("to"));
    n->event = enumAt<NotiEvent>(json, QStringLiteral("event"));
    n->idInSupabase = integerAt(json, QStringLiteral("idInSupabase"));
    n->createdAt = timeAt(json, QStringLiteral("createdAt"));
    n->actionedAt = timeAt(json, QStringLiteral("actionedAt"));
    n->actionedAs = enumAt<ActionedAs>(json, QStringLiteral("actionedAs"));
    n->payload = textAt(json, QStringLiteral("payload"));
    return n;
}

const CollectionSchema<NotificationState> &NotificationState::schema()
{
    using namespace schema;
    using N = NotificationState;
    // The position of a property is also its column index when LocalStore reads a row, and put()
    // collects values in this same order. The link is stored as edges, apart from these values.
    static const CollectionSchema<N> schema = collection<N>(
        "NotificationState",
        {
            property("actionedAs", &N::actionedAs),
            property("actionedAt", &N::actionedAt),
            property("createdAt", &N::createdAt),
            property("dismissedAt", &N::dismissedAt),
            property("event", &N::event),
            property("fromAvatarUrl", &N::fromAvatarUrl),
            property("fromEmail", &N::fromEmail),
            property("fromId", &N::fromId),
            property("fromName", &N::fromName),
            property("idInSupabase", &N::idInSupabase),
            property("isDismissed", &N::isDismissed),
            property("isServer", &N::isServer),
            property("notifiedAt", &N::notifiedAt),
            property("payload", &N::payload),
            property("receivedAt", &N::receivedAt),
            property("to", &N::to),
        },
        {link("user", &N::user)});
    return schema;
}

} // namespace varnok
