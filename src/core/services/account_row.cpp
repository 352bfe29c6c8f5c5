/*
 * Turns one JSON row into a complete AccountRow or throws, so the caller never gets a half-filled
 * one.
 */
#include "services/account_row.h"

#include "services/local_db/enum_traits.h"
#include "services/portal/json_reader.h"
#include "utilities/errors.h"

namespace varnok {

AccountRow AccountRow::parse(const QJsonObject &row)
{
    AccountRow r;
    r.serverId = JsonReader::requiredText(row, QStringLiteral("server_id"));
    r.username = JsonReader::textOrNone(row, QStringLiteral("username"));
    r.password = JsonReader::textOrNone(row, QStringLiteral("password"));
    // A missing role is looked up as an empty name; it does not fall back to the field's default.
    const QString role = JsonReader::textOrNone(row, QStringLiteral("role")).value_or(QString());
    const auto parsedRole = enumFromName<LocalRole>(role);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the role stays as it
    // is.
    if (!parsedRole)
        throw FormatError(QStringLiteral("`%1` is not one of the supported values: %2").arg(role, enumNameList<LocalRole>()));
    r.role = *parsedRole;
    if (const auto created = JsonReader::textOrNone(row, QStringLiteral("created_at"))) {
        r.createdAt = Timestamp::parseIso(*created);
        if (!r.createdAt)
            throw FormatError(QStringLiteral("\"created_at\" is not a date-time: %1").arg(*created));
    }
    return r;
}

} // namespace varnok
