#pragma once

#include "services/local_db/collection_schema.h"
#include "services/local_db/core_enums.h"
#include "services/local_db/noti_event.h"
#include "services/local_db/record_key.h"
#include "services/local_db/to_one.h"
#include "utilities/json_fields.h"
#include "utilities/timestamp.h"

#include <memory>
#include <optional>

namespace varnok {

class User;

// One notification addressed to the user (collection "NotificationState").
class NotificationState {
public:
    qint64 id = kUnassignedId;
    std::optional<ActionedAs> actionedAs;
    std::optional<Timestamp> actionedAt;
    std::optional<Timestamp> createdAt;
    std::optional<Timestamp> dismissedAt;
    std::optional<NotiEvent> event;
    std::optional<QString> fromAvatarUrl;
    std::optional<QString> fromEmail;
    std::optional<QString> fromId;
    std::optional<QString> fromName;
    std::optional<qint64> idInSupabase;
    bool isDismissed = false;
    bool isServer = false;
    std::optional<Timestamp> notifiedAt;
    std::optional<QString> payload;
    std::optional<Timestamp> receivedAt;
    std::optional<QString> to;

    // The reverse of User.notifications.
    ToOne<User> user{links::userNotifications, LinkSide::reverse};

    // "fromId", "fromName", "fromEmail", "fromAvatarUrl", "to", "event",
    // "idInSupabase", "createdAt", "actionedAt", "actionedAs", "payload".
    JsonFields jsonFields() const;
    QJsonObject toJson() const { return toJsonObject(jsonFields()); }
    QString toJsonText(bool indented = false) const { return varnok::toJsonText(jsonFields(), indented); }
    // A record with the defaults and only the keys above set. Throws FormatError
    // for an enumeration text that names no value ("`x` is not one of the
    // supported values: a, b"), a value of the wrong type or an unreadable date-time.
    static std::shared_ptr<NotificationState> fromJson(const QJsonObject &json);

    static const CollectionSchema<NotificationState> &schema();
};

} // namespace varnok
