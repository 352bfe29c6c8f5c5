#pragma once

#include "services/local_db/collection_schema.h"
#include "services/local_db/record_key.h"
#include "services/local_db/to_one.h"
#include "utilities/json_fields.h"
#include "utilities/timestamp.h"

#include <QList>

#include <memory>
#include <optional>

namespace varnok {

class Server;

// A remote file or folder entry; stored only for transfers (collection "PathItem").
class PathItem {
public:
    explicit PathItem(bool isFolder = false, bool isSelected = false)
        : isFolder(isFolder), isSelected(isSelected), lastUpdatedAt(Timestamp::now())
    {
    }

    qint64 id = kUnassignedId;
    std::optional<qint64> containsNum;
    bool isFavorite = false;
    bool isFolder = false;
    std::optional<bool> isOngoing;
    bool isSelected = false;
    std::optional<bool> isSucceeded;
    std::optional<bool> isUpload;
    Timestamp lastUpdatedAt;
    std::optional<QString> localPath;
    std::optional<QString> modAt; // as the server wrote it
    std::optional<QString> name;
    std::optional<QString> path;
    std::optional<double> progress; // 0 to 1
    std::optional<QString> size;    // as the server formatted it
    std::optional<qint64> sizeInt;
    std::optional<QString> type;

    // The reverse of Server.files.
    ToOne<Server> server{links::serverFiles, LinkSide::reverse};

    // "id", "name", "localPath", "path", "sizeInt", "size", "modAt", "type",
    // "isFolder", "containsNum", "isSelected", "progress", "isOngoing",
    // "isUpload", "isSucceeded", "isFavorite", "lastUpdatedAt", in this order.
    JsonFields jsonFields() const;
    QJsonObject toJson() const { return toJsonObject(jsonFields()); }
    QString toJsonText(bool indented = false) const { return varnok::toJsonText(jsonFields(), indented); }

    static const CollectionSchema<PathItem> &schema();
};

using PathItemList = QList<std::shared_ptr<PathItem>>;

} // namespace varnok
