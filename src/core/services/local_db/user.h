#pragma once

#include "services/local_db/collection_schema.h"
#include "services/local_db/record_key.h"
#include "services/local_db/to_many.h"
#include "utilities/json_fields.h"
#include "utilities/timestamp.h"

#include <optional>

namespace varnok {

class LocalAcct;
class NotificationState;

// The signed-in user as this device keeps it (collection "User").
class User {
public:
    User() = default;
    explicit User(QString supabaseId) : supabaseId(std::move(supabaseId)) {}

    qint64 id = kUnassignedId;
    std::optional<Timestamp> createAt; // when the backend account was created
    bool darkMode = false;
    std::optional<QString> displayName;
    std::optional<QString> email;
    std::optional<QString> profileImageUrl;
    QString supabaseId;
    std::optional<Timestamp> updatedAt;

    ToMany<LocalAcct> localAccts{links::userLocalAccts, LinkSide::forward};
    ToMany<NotificationState> notifications{links::userNotifications, LinkSide::forward};

    // "id", "supabaseId", "email", "displayName", "profileImageUrl", "darkMode", "createAt", "updatedAt"
    JsonFields jsonFields() const;
    QJsonObject toJson() const { return toJsonObject(jsonFields()); }
    QString toJsonText(bool indented = false) const { return varnok::toJsonText(jsonFields(), indented); }

    static const CollectionSchema<User> &schema();
};

} // namespace varnok
