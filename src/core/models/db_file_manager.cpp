/*
 * Keeps the list of recent and favorite path items for the selected server and merges incoming
 * items into the local store. Bus events drive it: a selection reloads the list, while a persist
 * event finds the stored server, merges each item by path and reloads if that server is selected.
 * storeTransfer uses the same merge directly. showTransfers changes only the list in memory, so
 * the next reload replaces what it showed.
 */
#include "models/db_file_manager.h"

#include "globals.h"
#include "services/events.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "utilities/logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace varnok {

namespace {

// Younger than seven days: at most this old, to the microsecond.
constexpr qint64 keptMicroseconds = 604'799'999'999;

// Orders a missing value before a present one: none against 5 gives 0 - 1 = -1, 5 against none
// gives 1, and two missing values give 0.
template <typename T>
int compareOptional(const std::optional<T> &a, const std::optional<T> &b)
{
    if (!a || !b)
        return int(bool(a)) - int(bool(b));
    return *a < *b ? -1 : (*b < *a ? 1 : 0);
}

QString describe(const Server &server)
{
    // Never the whole record: it holds the token.
    return QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("id"), server.id},
                                                       {QStringLiteral("supabaseId"), server.supabaseId.value_or(QString())},
                                                       {QStringLiteral("name"), server.name.value_or(QString())}})
                                 .toJson(QJsonDocument::Compact));
}

QString describe(const PathItemList &items)
{
    QJsonArray list;
    for (const auto &item : items)
        list.append(item->toJson());
    return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

} // namespace

DbFileManager::DbFileManager(EventBus &bus, LocalStore &store, QObject *parent) : QObject(parent), m_bus(bus), m_store(store)
{
    m_bus.on<SelectedServerChangedEvent>(this, [this](const SelectedServerChangedEvent &e) {
        // Set before the reload, so the new selection stands even when loading its records fails.
        m_currentServer = e.server;
        if (!e.server)
            return;
        try {
            reloadState(e.server);
        } catch (const std::exception &error) {
            logger->e(QStringLiteral("err on reloadState"), error);
        }
    });
    m_bus.on<PersistPathItemEvent>(this, [this](const PersistPathItemEvent &e) { onPersistPathItemEvent(e.server, e.items); });
}

DbFileManager::~DbFileManager() = default;

void DbFileManager::setState(PathItemList state)
{
    // The list is replaced before the signal, so a directly connected slot already reads the new
    // one.
    m_state = std::move(state);
    emit stateChanged();
}

// Names start from A; dates and sizes start with the newest and the largest.
bool DbFileManager::defaultAscending(SortByProp sortBy)
{
    return sortBy == SortByProp::name;
}

void DbFileManager::pushPositionedPathItem(std::shared_ptr<PathItem> item)
{
    m_positionedItems.append(std::move(item));
}

void DbFileManager::popPositionedPathItems(const PathItem &item)
{
    // Searches from the end and removes one entry, so a path pushed twice needs two pops, the
    // latest going first.
    for (qsizetype i = m_positionedItems.size() - 1; i >= 0; --i) {
        if (m_positionedItems[i]->path == item.path) {
            m_positionedItems.removeAt(i);
            return;
        }
    }
}

// --- Records ---

void DbFileManager::onPersistPathItemEvent(const std::shared_ptr<Server> &given, const PathItemList &items)
{
    if (!given)
        return;
    logger->t(QStringLiteral("PersistPathItemEvent: ") + describe(*given) + QStringLiteral(" -> ") + describe(items));
    std::shared_ptr<Server> server = given;
    // The event may carry a server object without a stored id; its supabaseId then leads to the
    // stored record, which the items are attached to.
    if (!isStoredKey(server->id) && server->supabaseId)
        server = m_store.serverBySupabaseId(*server->supabaseId);
    if (!server || !isStoredKey(server->id))
        return; // no stored server: dropped
    try {
        persistPathItems(server, items);
    } catch (const std::exception &error) {
        logger->e(QStringLiteral("err on persistPathItems"), error);
    }
}

PathItemList DbFileManager::loadDataForServer(const Server &server) const
{
    const PathItemList items = m_store.pathItemsOfServer(server.id);
    QStringList paths;
    for (const auto &item : items)
        paths << item->path.value_or(QStringLiteral("null"));
    logger->d(QStringLiteral("PathItems of server ") + QString::number(server.id) + QStringLiteral(": ") + paths.join(QStringLiteral(", ")));
    return items;
}

void DbFileManager::persistPathItems(const std::shared_ptr<Server> &server, const PathItemList &items)
{
    PathItemList stored = loadDataForServer(*server);
    for (const auto &item : items) {
        // Paths are compared as optionals, so two items without a path match each other.
        const auto found = std::find_if(stored.cbegin(), stored.cend(), [&](const auto &s) { return s->path == item->path; });
        if (found == stored.cend()) {
            item->server.set(server);
            item->lastUpdatedAt = now();
            // Each item has its own transaction. If one throws, the loop ends, the items already
            // written stay, and the reload at the end is skipped.
            m_store.writeTxn([&] { m_store.put(item); });
            // A second item of the same path in this list merges into this one.
            stored.append(item);
            continue;
        }
        const std::shared_ptr<PathItem> &record = *found;
        // The same object can come twice in one list, since the first pass appended it to stored;
        // there is nothing to merge, only the time to renew.
        if (record == item) {
            record->lastUpdatedAt = now();
            m_store.writeTxn([&] { m_store.put(record); });
            continue;
        }
        // A field that is empty in the new item keeps its stored value, so a partial report does
        // not wipe what is known.
        auto take = [](auto &into, const auto &from) {
            if (from)
                into = from;
        };
        take(record->localPath, item->localPath);
        take(record->isOngoing, item->isOngoing);
        take(record->isUpload, item->isUpload);
        take(record->progress, item->progress);
        take(record->isSucceeded, item->isSucceeded);
        take(record->size, item->size);
        take(record->containsNum, item->containsNum);
        take(record->sizeInt, item->sizeInt);
        take(record->type, item->type);
        // These two are copied without a check: an item that arrives with isFavorite false clears
        // a stored favorite.
        record->isFavorite = item->isFavorite;
        record->isFolder = item->isFolder;
        record->lastUpdatedAt = now();
        m_store.writeTxn([&] { m_store.put(record); });
    }
    // Compared by supabaseId because the selected server and the one written to may be different
    // objects.
    if (m_currentServer && m_currentServer->supabaseId == server->supabaseId)
        reloadState(m_currentServer);
}

void DbFileManager::reloadState(const std::shared_ptr<Server> &server)
{
    if (!m_currentServer || m_currentServer->supabaseId != server->supabaseId)
        m_currentServer = server;
    const PathItemList records = m_store.load(server->files);
    const Timestamp at = now();
    PathItemList kept;
    // Seven days are 604,800,000,000 microseconds, one more than the limit, so a record exactly
    // that old is left out unless it is a favorite. It leaves only the list; nothing is deleted
    // from the store here.
    for (const auto &record : records)
        if (record->lastUpdatedAt.microsecondsTo(at) <= keptMicroseconds || record->isFavorite)
            kept.append(record);
    // Newest first; records with equal times keep the order the store gave.
    std::stable_sort(kept.begin(), kept.end(), [](const auto &a, const auto &b) { return a->lastUpdatedAt > b->lastUpdatedAt; });
    // A selection does not outlive a reload; the cleared mark is not written to the store here.
    for (const auto &record : kept)
        record->isSelected = false;
    setState(kept);
}

int DbFileManager::comparator(const PathItem &a, const PathItem &b, bool ascending, std::optional<SortByProp> sortBy) const
{
    // Descending order swaps the operands, which moves missing values too. With a of no size and b
    // of size 5, ascending gives -1 and puts a first; descending compares 5 with none, gives 1 and
    // puts a last.
    const PathItem &x = ascending ? a : b;
    const PathItem &y = ascending ? b : a;
    int c = 0;
    switch (sortBy.value_or(m_sortBy)) {
    case SortByProp::date: {
        // A date for which parseIso gives no value sorts like a missing one.
        auto when = [](const PathItem &i) { return i.modAt ? Timestamp::parseIso(*i.modAt) : std::nullopt; };
        c = compareOptional(when(x), when(y));
        break;
    }
    case SortByProp::size:
        c = compareOptional(x.sizeInt, y.sizeInt);
        break;
    case SortByProp::name:
        if (!x.name || !y.name)
            c = int(bool(x.name)) - int(bool(y.name));
        else
            c = x.name->compare(*y.name, Qt::CaseSensitive);
        break;
    }
    // QString::compare may return any integer, so the result is brought down to -1, 0 or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// --- Records of transfers ---

void DbFileManager::storeTransfer(const std::shared_ptr<Server> &server, const std::shared_ptr<PathItem> &item)
{
    // A merge stamps only the stored record, so the caller's object gets its time here.
    item->lastUpdatedAt = now();
    try {
        persistPathItems(server, {item});
    } catch (const std::exception &error) {
        logger->e(QStringLiteral("err on persistPathItems"), error);
    }
}

void DbFileManager::showTransfers(const PathItemList &items)
{
    QSet<QString> paths;
    for (const auto &item : items)
        paths.insert(item->path.value_or(QString()));
    PathItemList next;
    // Records sharing a path with a new item give way to it, and the new items go to the end
    // unsorted: a, b, c with a new b becomes a, c, b.
    for (const auto &record : std::as_const(m_state))
        if (!paths.contains(record->path.value_or(QString())))
            next.append(record);
    next.append(items);
    setState(next);
    QStringList shown;
    for (const auto &record : std::as_const(next))
        shown << record->path.value_or(QStringLiteral("null"));
    logger->t(QStringLiteral("uploading, state: ") + shown.join(QStringLiteral(", ")));
}

} // namespace varnok
