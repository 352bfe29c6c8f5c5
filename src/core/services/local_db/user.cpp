/*
 * Gives a user record its two outward forms: a list of JSON fields, which the class's inline
 * wrappers turn into an object or text, and a schema that pairs property and link names with the
 * class's members.
 */
#include "services/local_db/user.h"

#include "services/local_db/local_acct.h"
#include "services/local_db/notification_state.h"
#include "services/local_db/schema_builders.h"

namespace varnok {

JsonFields User::jsonFields() const
{
    // The two links are left out, so the JSON does not depend on whether they have been loaded.
    return {
        {QStringLiteral("id"), QJsonValue(id)},
        {QStringLiteral("supabaseId"), supabaseId},
        {QStringLiteral("email"), toJsonValue(email)},
        {QStringLiteral("displayName"), toJsonValue(displayName)},
        {QStringLiteral("profileImageUrl"), toJsonValue(profileImageUrl)},
        {QStringLiteral("darkMode"), darkMode},
        {QStringLiteral("createAt"), toJsonValue(createAt)},
        {QStringLiteral("updatedAt"), toJsonValue(updatedAt)},
    };
}

const CollectionSchema<User> &User::schema()
{
    using namespace schema;
    // Built on the first call and shared by every later one. The names are plain strings, so
    // renaming a member leaves its schema name as it was.
    static const CollectionSchema<User> schema = collection<User>(
        "User",
        {
            property("createAt", &User::createAt),
            property("darkMode", &User::darkMode),
            property("displayName", &User::displayName),
            property("email", &User::email),
            property("profileImageUrl", &User::profileImageUrl),
            property("supabaseId", &User::supabaseId),
            property("updatedAt", &User::updatedAt),
        },
        {
            link("localAccts", &User::localAccts),
            link("notifications", &User::notifications),
        });
    return schema;
}

} // namespace varnok
