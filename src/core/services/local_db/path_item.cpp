/*
 * Describes a transfer's file or folder entry twice: as ordered JSON fields and as a stored row.
 * The two lists are independent, so a new member appears in neither until it is added to each. The
 * key is listed only for JSON, and the link to the server only in the schema.
 */
#include "services/local_db/path_item.h"

#include "services/local_db/schema_builders.h"
#include "services/local_db/server.h"

namespace varnok {

// Optional members go through toJsonValue(), while the plain bools are passed as they are. The
// time leaves as ISO text here, although the store keeps it as a count of microseconds.
JsonFields PathItem::jsonFields() const
{
    return {
        {QStringLiteral("id"), QJsonValue(id)},
        {QStringLiteral("name"), toJsonValue(name)},
        {QStringLiteral("localPath"), toJsonValue(localPath)},
        {QStringLiteral("path"), toJsonValue(path)},
        {QStringLiteral("sizeInt"), toJsonValue(sizeInt)},
        {QStringLiteral("size"), toJsonValue(size)},
        {QStringLiteral("modAt"), toJsonValue(modAt)},
        {QStringLiteral("type"), toJsonValue(type)},
        {QStringLiteral("isFolder"), isFolder},
        {QStringLiteral("containsNum"), toJsonValue(containsNum)},
        {QStringLiteral("isSelected"), isSelected},
        {QStringLiteral("progress"), toJsonValue(progress)},
        {QStringLiteral("isOngoing"), toJsonValue(isOngoing)},
        {QStringLiteral("isUpload"), toJsonValue(isUpload)},
        {QStringLiteral("isSucceeded"), toJsonValue(isSucceeded)},
        {QStringLiteral("isFavorite"), isFavorite},
        {QStringLiteral("lastUpdatedAt"), lastUpdatedAt.toIsoString()},
    };
}

const CollectionSchema<PathItem> &PathItem::schema()
{
    using namespace schema;
    // Built on the first call and shared afterwards. An entry's position is its property index,
    // and RowReader adds 1 to skip the key: "containsNum" is property 0 in column 1, "type" is
    // property 15 in column 16.
    static const CollectionSchema<PathItem> schema = collection<PathItem>(
        "PathItem",
        {
            property("containsNum", &PathItem::containsNum),
            property("isFavorite", &PathItem::isFavorite),
            property("isFolder", &PathItem::isFolder),
            property("isOngoing", &PathItem::isOngoing),
            property("isSelected", &PathItem::isSelected),
            property("isSucceeded", &PathItem::isSucceeded),
            property("isUpload", &PathItem::isUpload),
            property("lastUpdatedAt", &PathItem::lastUpdatedAt),
            property("localPath", &PathItem::localPath),
            property("modAt", &PathItem::modAt),
            property("name", &PathItem::name),
            property("path", &PathItem::path),
            property("progress", &PathItem::progress),
            property("size", &PathItem::size),
            property("sizeInt", &PathItem::sizeInt),
            property("type", &PathItem::type),
        },
        {link("server", &PathItem::server)},
        {{QStringLiteral("path"), QStringLiteral("path")}});
    return schema;
}

} // namespace varnok
