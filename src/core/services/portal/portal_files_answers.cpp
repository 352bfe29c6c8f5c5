/*
 * Turns a portal's listing or search answer into records, all or nothing. A body first goes to
 * ListingReader; when that gives no result, the general route parses the whole text as a JSON
 * document and converts it entry by entry. Failures leave as FormatError, and the records exist
 * only in memory, each linked to the server passed in.
 */
#include "services/portal/portal_files.h"

#include "services/local_db/server.h"
#include "services/portal/listing_reader.h"
#include "utilities/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <limits>

// Listing and search answers: kept apart from the requests, so that they can be
// read (and fuzzed) without any network code.

namespace varnok {

namespace {

std::optional<QString> textOf(const QJsonObject &entry, const QString &key)
{
    const QJsonValue v = entry.value(key);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}

std::optional<qint64> integerOf(const QJsonObject &entry, const QString &key)
{
    constexpr qint64 none = std::numeric_limits<qint64>::min();
    const qint64 n = entry.value(key).toInteger(none);
    return n == none ? std::nullopt : std::optional<qint64>(n);
}

} // namespace

std::shared_ptr<PathItem> PortalFiles::getPathItemFromServerDict(const QJsonValue &entry, const std::shared_ptr<Server> &server)
{
    if (!entry.isObject())
        throw FormatError(QStringLiteral("a directory entry is not an object"));
    const QJsonObject o = entry.toObject();
    const QJsonValue isDir = o.value(QStringLiteral("is_dir"));
    if (!isDir.isBool())
        throw FormatError(QStringLiteral("a directory entry has no boolean \"is_dir\""));
    auto item = std::make_shared<PathItem>(isDir.toBool(), false);
    item->path = textOf(o, QStringLiteral("path"));
    item->name = textOf(o, QStringLiteral("name"));
    item->modAt = textOf(o, QStringLiteral("mod_at_str"));
    item->server.set(server);
    // Which keys are read depends on the kind: a folder never takes a size, a file never a count
    // of contents.
    if (item->isFolder) {
        item->containsNum = integerOf(o, QStringLiteral("contains_num"));
    } else {
        item->size = textOf(o, QStringLiteral("size_str"));
        item->sizeInt = integerOf(o, QStringLiteral("size"));
        item->type = textOf(o, QStringLiteral("type"));
    }
    return item;
}

PathItemList PortalFiles::pathItemsFromAnswer(const QByteArray &body, const std::shared_ptr<Server> &server)
{
    // The test is for a result, not for entries: an empty list that was read successfully is
    // returned here.
    if (std::optional<PathItemList> items = ListingReader::read(body, server))
        return std::move(*items);
    return pathItemsFromDocument(body, server);
}

PathItemList PortalFiles::pathItemsFromDocument(const QByteArray &body, const std::shared_ptr<Server> &server)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // Valid JSON is not enough: "[]" gives an empty list, "{}" is refused.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        throw FormatError(QStringLiteral("the answer is not a list of directory entries"));
    PathItemList items;
    const QJsonArray entries = doc.array();
    items.reserve(entries.size());
    // One bad entry throws out of the loop, so the records built before it are dropped too.
    for (const QJsonValue &entry : entries)
        items.append(getPathItemFromServerDict(entry, server));
    return items;
}

} // namespace varnok
