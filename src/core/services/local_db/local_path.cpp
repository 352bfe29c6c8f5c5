/*
 * Gives the local file record its two outward forms, the JSON fields and the store's schema.
 */
#include "services/local_db/local_path.h"

#include "services/local_db/schema_builders.h"

namespace varnok {

// The order here is that of the JSON text and differs from the schema's; the key is included,
// though the schema leaves it out.
JsonFields LocalPath::jsonFields() const
{
    return {
        {QStringLiteral("id"), QJsonValue(id)},
        {QStringLiteral("path"), path},
        {QStringLiteral("sizeInt"), toJsonValue(sizeInt)},
        {QStringLiteral("lastModAt"), toJsonValue(lastModAt)},
        {QStringLiteral("hash"), toJsonValue(hash)},
        {QStringLiteral("backedOnServerId"), toJsonValue(backedOnServerId)},
    };
}

// The empty list says that the record has no links. The indexes become "LocalPath_path" and
// "LocalPath_hash" in the file, as the store puts the collection's name in front.
const CollectionSchema<LocalPath> &LocalPath::schema()
{
    using namespace schema;
    static const CollectionSchema<LocalPath> schema = collection<LocalPath>(
        "LocalPath",
        {
            property("backedOnServerId", &LocalPath::backedOnServerId),
            property("hash", &LocalPath::hash),
            property("lastModAt", &LocalPath::lastModAt),
            property("path", &LocalPath::path),
            property("sizeInt", &LocalPath::sizeInt),
        },
        {},
        {{QStringLiteral("path"), QStringLiteral("path")}, {QStringLiteral("hash"), QStringLiteral("hash")}});
    return schema;
}

} // namespace varnok
