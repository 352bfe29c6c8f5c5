/*
 * Turns one backend notification row into a NotificationState. The row's payload column is itself
 * a JSON text, whose object gives the record's first values through NotificationState::fromJson;
 * the columns of the row are then written over them. A column of the wrong type throws
 * FormatError, so the caller gets a filled record or none.
 */
#include "models/db_notification_manager.h"

#include "services/local_db/noti_event.h"
#include "services/local_db/notification_state.h"
#include "utilities/errors.h"

#include <QJsonDocument>
#include <QJsonObject>

// Backend notification rows into records: apart from the holder's requests, so
// that they are read without any network code.

namespace varnok {

namespace {

// Nothing is converted: a number such as 7 throws and does not become the text "7".
QString rowText(const QJsonObject &row, const QString &key)
{
    const QJsonValue value = row.value(key);
    if (!value.isString())
        throw FormatError(QStringLiteral("notification row: \"%1\" is not a text").arg(key));
    return value.toString();
}

// A null and a missing key both give none, but a present value of another type still throws in
// rowText.
std::optional<QString> rowTextOrNone(const QJsonObject &row, const QString &key)
{
    const QJsonValue value = row.value(key);
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return rowText(row, key);
}

} // namespace

std::shared_ptr<NotificationState> DbNotificationManager::getLocalNotificationFromSupabaseRecord(const QJsonObject &row)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(rowText(row, QStringLiteral("payload")).toUtf8(), &error);
    // Catches text that does not parse as well as valid JSON of another kind, such as an array.
    if (!document.isObject())
        throw FormatError(QStringLiteral("notification payload is not a JSON object: %1").arg(error.errorString()));
    QJsonObject object = document.object();
    const std::optional<QString> inner = rowTextOrNone(object, QStringLiteral("payload"));

    const auto event = NotiEvent::parse(object.value(QStringLiteral("cat")).toString(), object.value(QStringLiteral("event")).toString());
    // Replaces the event text with the name of the parsed category/event pair before fromJson
    // reads the object; an unknown pair becomes null.
    object.insert(QStringLiteral("event"), event ? QJsonValue(enumName(*event)) : QJsonValue(QJsonValue::Null));
    auto record = NotificationState::fromJson(object);

    const QJsonValue id = row.value(QStringLiteral("id"));
    // toInteger gives 0 for a number with a fraction, so 7.5 is compared with 0 and refused, while
    // 7.0 passes as 7.
    if (!id.isDouble() || id.toDouble() != double(id.toInteger()))
        throw FormatError(QStringLiteral("notification row: \"id\" is not an integer"));
    const QString createdAt = rowText(row, QStringLiteral("created_at"));
    const auto created = Timestamp::parseIso(createdAt);
    if (!created)
        throw FormatError(QStringLiteral("notification row: \"created_at\" is not a date-time: %1").arg(createdAt));

    // Assigned after fromJson, so these values win over fields of the same name inside the
    // payload.
    record->fromId = rowTextOrNone(row, QStringLiteral("from_id"));
    record->to = rowTextOrNone(row, QStringLiteral("to_id"));
    record->idInSupabase = id.toInteger();
    record->createdAt = created;
    record->receivedAt = Timestamp::now();
    record->isDismissed = false;
    record->payload = inner;
    return record;
}

} // namespace varnok
