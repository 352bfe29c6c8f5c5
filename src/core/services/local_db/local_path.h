#pragma once

#include "services/local_db/collection_schema.h"
#include "services/local_db/record_key.h"
#include "utilities/json_fields.h"
#include "utilities/timestamp.h"

#include <optional>

namespace varnok {

// A local file and where it is backed up (collection "LocalPath"): kept with
// its schema and indexes; nothing reads or writes it yet.
class LocalPath {
public:
    LocalPath() = default;
    explicit LocalPath(QString path) : path(std::move(path)) {}

    qint64 id = kUnassignedId;
    std::optional<QString> backedOnServerId;
    std::optional<QString> hash;
    std::optional<Timestamp> lastModAt;
    QString path;
    std::optional<qint64> sizeInt;

    // "id", "path", "sizeInt", "lastModAt", "hash", "backedOnServerId"
    JsonFields jsonFields() const;
    QJsonObject toJson() const { return toJsonObject(jsonFields()); }
    QString toJsonText(bool indented = false) const { return varnok::toJsonText(jsonFields(), indented); }

    static const CollectionSchema<LocalPath> &schema();
};

} // namespace varnok
