#pragma once

#include "services/local_db/collection_schema.h"
#include "services/local_db/record_key.h"
#include "services/local_db/row_reader.h"
#include "services/local_db/to_many.h"
#include "services/local_db/to_one.h"
#include "utilities/errors.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace varnok {

class SqliteDatabase;
class SecretCipher;
class User;
class Server;
class NotificationState;
class PathItem;

// The local store of records: the seven collections in one SQLite file (WAL).
// Everything is synchronous and runs on the UI thread. Writes happen only inside
// writeTxn(); a transaction that throws writes nothing and leaves the records'
// keys and links in memory as they were before it.
//
// Records are read as new objects each time. Links are read with load() and
// written with save()/reset(), or together with their owner by put().
class LocalStore {
public:
    static constexpr int schemaVersion = 1;
    static QString fileName();

    // Opens (creating or migrating) the store in `directory`. Without a key the
    // secret properties can be neither written nor read. A file that cannot be
    // opened as a store is moved aside ("<file>.unreadable-<time>") and a fresh
    // store starts; only a store still unusable then throws StoreError. Secrets
    // sealed with one of `legacyKeys` are sealed again with `secretKey`. The
    // file is its owner's alone (0600).
    static std::unique_ptr<LocalStore> open(const QString &directory, std::optional<QByteArray> secretKey = std::nullopt,
                                            QList<QByteArray> legacyKeys = {});
    ~LocalStore();
    LocalStore(const LocalStore &) = delete;
    LocalStore &operator=(const LocalStore &) = delete;

    QString filePath() const { return m_path; }
    int storedSchemaVersion() const;
    // "ok" for a sound file, else the engine's findings.
    QString integrityCheck() const;

    // Runs `fn` in one write transaction and gives its result. A throw inside
    // rolls everything back and is passed on. Nested calls are savepoints.
    template <typename F>
    auto writeTxn(F &&fn) -> std::decay_t<std::invoke_result_t<F &>>;
    bool isInWriteTxn() const { return m_depth > 0; }

    // Stores the record (a new one gets the next free key, written into it),
    // the changes of its links, and the new records those links reach.
    template <typename R>
    qint64 put(const std::shared_ptr<R> &record);
    template <typename R>
    void putAll(const QList<std::shared_ptr<R>> &records);
    template <typename R>
    std::shared_ptr<R> get(qint64 id) const;
    template <typename R>
    QList<std::shared_ptr<R>> getAll() const;
    template <typename R>
    qint64 count() const;
    // Also removes every link edge to or from the record.
    template <typename R>
    bool deleteById(qint64 id);

    // Reads the link's stored targets (changes not yet saved stay on top).
    template <typename T>
    const QList<std::shared_ptr<T>> &load(ToMany<T> &link) const;
    template <typename T>
    std::shared_ptr<T> load(ToOne<T> &link) const;
    // Writes the link's changes; new targets are stored first. The owner must be stored.
    template <typename T>
    void save(ToMany<T> &link);
    template <typename T>
    void save(ToOne<T> &link);
    // Drops every stored edge of the link and stores exactly its present targets.
    template <typename T>
    void reset(ToMany<T> &link);

    // The queries the program relies on.
    std::shared_ptr<User> userBySupabaseId(const QString &supabaseId) const;
    std::shared_ptr<User> userById(qint64 id) const;
    std::shared_ptr<Server> serverBySupabaseId(const QString &supabaseId) const;
    std::shared_ptr<Server> serverById(qint64 id) const;
    // Not dismissed, linked to the user with this key, newest `createdAt` first.
    QList<std::shared_ptr<NotificationState>> notificationsOfUser(qint64 userKey) const;
    bool hasNotificationWithIdInSupabase(qint64 idInSupabase) const;
    QList<std::shared_ptr<PathItem>> pathItemsOfServer(qint64 serverKey) const;

private:
    LocalStore(QString path, std::unique_ptr<SqliteDatabase> db, std::unique_ptr<SecretCipher> cipher);
    static std::unique_ptr<LocalStore> openFile(const QString &path, std::optional<QByteArray> secretKey, QList<QByteArray> legacyKeys);
    static QString keepAside(const QString &path);
    void resealSecrets();

    struct CollectionSql;

    void migrate();
    void ensureSchema();
    const CollectionSql &sqlFor(const CollectionInfo &collection) const;

    void beginWrite();
    void commitWrite();
    void rollbackWrite() noexcept;
    void requireWriteTxn() const;
    void onRollback(std::function<void()> undo);
    static void requireStoredOwner(qint64 owner);

    // `tail` follows "SELECT <columns> FROM <collection> AS r "; fixed text, values bound.
    void selectRows(const CollectionInfo &collection, const QString &tail, const QList<DbValue> &values,
                    const std::function<void(const RowReader &)> &onRow) const;
    template <typename R>
    QList<std::shared_ptr<R>> select(const QString &tail, const QList<DbValue> &values) const;
    qint64 writeRow(const CollectionInfo &collection, qint64 id, QList<DbValue> values);
    bool deleteRow(const CollectionInfo &collection, qint64 id);
    qint64 countRows(const CollectionInfo &collection) const;

    // Edges, seen from one side of a link: forward (owner, target), reverse (target, owner).
    static QString linkedTail(const LinkSchema &schema, LinkSide side);
    void addEdge(const LinkSchema &schema, LinkSide side, qint64 owner, qint64 target);
    void removeEdge(const LinkSchema &schema, LinkSide side, qint64 owner, qint64 target);
    void clearEdges(const LinkSchema &schema, LinkSide side, qint64 owner);

    template <typename T>
    qint64 storedKeyOf(const std::shared_ptr<T> &target);
    // Empties the link's lists of unsaved changes, which a rollback gives back.
    template <typename T>
    std::pair<QList<std::shared_ptr<T>>, QList<std::shared_ptr<T>>> takePendingChanges(const std::shared_ptr<ToManyState<T>> &state);

    QString m_path;
    std::unique_ptr<SqliteDatabase> m_db;
    std::unique_ptr<SecretCipher> m_cipher;
    mutable QHash<QString, std::shared_ptr<CollectionSql>> m_sql;
    int m_depth = 0;
    std::vector<std::function<void()>> m_undo;
    std::vector<size_t> m_undoMarks;
};

template <typename F>
auto LocalStore::writeTxn(F &&fn) -> std::decay_t<std::invoke_result_t<F &>>
{
    using Result = std::decay_t<std::invoke_result_t<F &>>;
    beginWrite();
    if constexpr (std::is_void_v<Result>) {
        try {
            fn();
        } catch (...) {
            rollbackWrite();
            throw;
        }
        commitWrite();
    } else {
        std::optional<Result> result;
        try {
            result.emplace(fn());
        } catch (...) {
            rollbackWrite();
            throw;
        }
        commitWrite();
        return std::move(*result);
    }
}

template <typename R>
QList<std::shared_ptr<R>> LocalStore::select(const QString &tail, const QList<DbValue> &values) const
{
    const CollectionSchema<R> &schema = R::schema();
    QList<std::shared_ptr<R>> out;
    selectRows(schema.info, tail, values, [&](const RowReader &row) {
        auto record = std::make_shared<R>();
        record->id = row.id();
        for (int i = 0; i < schema.properties.size(); ++i)
            schema.properties[i].read(*record, row, i);
        for (const auto &link : schema.links)
            link.attach(*record, record->id);
        out.append(std::move(record));
    });
    return out;
}

template <typename R>
qint64 LocalStore::put(const std::shared_ptr<R> &record)
{
    requireWriteTxn();
    if (!record)
        throw ArgumentError(QStringLiteral("put of no record"));
    const CollectionSchema<R> &schema = R::schema();
    QList<DbValue> values;
    values.reserve(schema.properties.size());
    for (const auto &property : schema.properties)
        values.append(property.write(*record));
    const qint64 before = record->id;
    const qint64 id = writeRow(schema.info, before, std::move(values));
    if (id != before) {
        record->id = id;
        onRollback([weak = std::weak_ptr<R>(record), before] {
            if (auto r = weak.lock()) {
                r->id = before;
                for (const auto &link : R::schema().links)
                    link.attach(*r, before);
            }
        });
    }
    for (const auto &link : schema.links)
        link.attach(*record, id);
    for (const auto &link : schema.links)
        if (link.isChanged(*record))
            link.save(*this, *record);
    return id;
}

template <typename R>
void LocalStore::putAll(const QList<std::shared_ptr<R>> &records)
{
    for (const auto &record : records)
        put(record);
}

template <typename R>
std::shared_ptr<R> LocalStore::get(qint64 id) const
{
    return select<R>(QStringLiteral("WHERE r.\"id\" = ?"), {id}).value(0);
}

template <typename R>
QList<std::shared_ptr<R>> LocalStore::getAll() const
{
    return select<R>(QStringLiteral("ORDER BY r.\"id\""), {});
}

template <typename R>
qint64 LocalStore::count() const
{
    return countRows(R::schema().info);
}

template <typename R>
bool LocalStore::deleteById(qint64 id)
{
    requireWriteTxn();
    return deleteRow(R::schema().info, id);
}

template <typename T>
qint64 LocalStore::storedKeyOf(const std::shared_ptr<T> &target)
{
    if (!isStoredKey(target->id))
        put(target);
    return target->id;
}

template <typename T>
const QList<std::shared_ptr<T>> &LocalStore::load(ToMany<T> &link) const
{
    auto &state = *link.m_state;
    if (isStoredKey(state.owner)) {
        QList<std::shared_ptr<T>> items = select<T>(linkedTail(link.schema(), link.side()), {state.owner});
        for (const auto &removed : state.removed)
            ToMany<T>::takeFrom(items, removed);
        for (const auto &added : state.added)
            if (ToMany<T>::indexOf(items, added) < 0)
                items.append(added);
        state.items = std::move(items);
    }
    state.loaded = true;
    return state.items;
}

template <typename T>
std::shared_ptr<T> LocalStore::load(ToOne<T> &link) const
{
    auto &state = *link.m_state;
    if (isStoredKey(state.owner) && !state.changed)
        state.value = select<T>(linkedTail(link.schema(), link.side()) + QStringLiteral(" LIMIT 1"), {state.owner}).value(0);
    state.loaded = true;
    return state.value;
}

template <typename T>
std::pair<QList<std::shared_ptr<T>>, QList<std::shared_ptr<T>>>
LocalStore::takePendingChanges(const std::shared_ptr<ToManyState<T>> &state)
{
    auto added = std::exchange(state->added, {});
    auto removed = std::exchange(state->removed, {});
    onRollback([weak = std::weak_ptr(state), added, removed] {
        if (auto s = weak.lock()) {
            s->added = added;
            s->removed = removed;
        }
    });
    return {added, removed};
}

template <typename T>
void LocalStore::save(ToMany<T> &link)
{
    requireWriteTxn();
    const auto state = link.m_state;
    requireStoredOwner(state->owner);
    if (!link.isChanged())
        return;
    const auto [added, removed] = takePendingChanges(state);
    for (const auto &target : added)
        addEdge(link.schema(), link.side(), state->owner, storedKeyOf(target));
    for (const auto &target : removed)
        if (isStoredKey(target->id))
            removeEdge(link.schema(), link.side(), state->owner, target->id);
}

template <typename T>
void LocalStore::save(ToOne<T> &link)
{
    requireWriteTxn();
    const auto state = link.m_state;
    requireStoredOwner(state->owner);
    if (!state->changed)
        return;
    state->changed = false;
    onRollback([weak = std::weak_ptr(state)] {
        if (auto s = weak.lock())
            s->changed = true;
    });
    clearEdges(link.schema(), link.side(), state->owner);
    if (const auto target = state->value)
        addEdge(link.schema(), link.side(), state->owner, storedKeyOf(target));
}

template <typename T>
void LocalStore::reset(ToMany<T> &link)
{
    requireWriteTxn();
    const auto state = link.m_state;
    requireStoredOwner(state->owner);
    takePendingChanges(state);
    clearEdges(link.schema(), link.side(), state->owner);
    const auto present = state->items;
    for (const auto &target : present)
        addEdge(link.schema(), link.side(), state->owner, storedKeyOf(target));
}

} // namespace varnok
