/*
 * Keeps the records and their links in one SQLite file. Opening sets the journal mode, brings the
 * schema up to date and reseals secrets that a legacy key opened. The collection schemas drive the
 * SQL: reads go through selectRows(), which hands rows to a RowReader, and writes through
 * writeRow(), which seals secret columns first. Write transactions nest by savepoints, and each
 * level remembers where its undo functions begin, so that a rollback restores the records in
 * memory together with the rows. Links are rows of their own tables, always stored from source to
 * target.
 */
#include "services/local_db/local_store.h"

#include "globals.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_path.h"
#include "services/local_db/msg.h"
#include "services/local_db/notification_state.h"
#include "services/local_db/path_item.h"
#include "services/local_db/secret_cipher.h"
#include "services/local_db/server.h"
#include "services/local_db/sqlite_database.h"
#include "services/local_db/store_error.h"
#include "services/local_db/user.h"
#include "utilities/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QDateTime>
#include <QSet>

#include <sqlite3.h>

namespace varnok {

// Statement texts of one collection. The insert lets SQLite choose the key, the upsert is given
// one. The positions in secretColumns count without "id"; for LocalAcct the list is {1}, its
// password.
struct LocalStore::CollectionSql {
    QString select; // "SELECT r."id", r."a", ... FROM "C" AS r "
    QString insert;
    QString upsert;
    QList<int> secretColumns;
};

namespace {

// Identifiers cannot be bound as parameters, so they go into the text. A quote inside the name is
// not doubled: names must not contain one.
QString quoted(const QString &identifier)
{
    return QLatin1Char('"') + identifier + QLatin1Char('"');
}

QString quoted(const char *identifier)
{
    return quoted(QLatin1String(identifier));
}

QString columnType(ColumnType type)
{
    switch (type) {
    case ColumnType::integer:
        return QStringLiteral("INTEGER");
    case ColumnType::real:
        return QStringLiteral("REAL");
    case ColumnType::text:
        return QStringLiteral("TEXT");
    case ColumnType::blob:
        return QStringLiteral("BLOB");
    }
    return QStringLiteral("BLOB");
}

// ensureSchema() makes tables from this list, so a new collection has to be entered here to get
// its table.
const QList<CollectionInfo> &allCollections()
{
    static const QList<CollectionInfo> all{
        User::schema().info,      LocalAcct::schema().info, Server::schema().info,    NotificationState::schema().info,
        Msg::schema().info,       PathItem::schema().info,  LocalPath::schema().info,
    };
    return all;
}

// Steps that carry a file from one schema version to the next, in order; step
// i leaves version i + 1. Collections, columns and indexes that only appear in
// a later version are added by ensureSchema() and need no step; a step is for
// changes that move or convert stored data. Steps are never removed.
using MigrationStep = void (*)(SqliteDatabase &);
// The array is as long as the schema version. Raising the version needs a step at the end, even an
// empty one, since an entry left out is a null pointer that migrate() would call.
const std::array<MigrationStep, LocalStore::schemaVersion> kMigrationSteps{
    [](SqliteDatabase &) {}, // 0 -> 1: the first schema, made by ensureSchema()
};

} // namespace

QString LocalStore::fileName()
{
    return QStringLiteral("varnok_desk.sqlite");
}

// The keys are passed on as copies, because the second openFile() needs them again after a failed
// first one.
std::unique_ptr<LocalStore> LocalStore::open(const QString &directory, std::optional<QByteArray> secretKey,
                                             QList<QByteArray> legacyKeys)
{
    if (directory.isEmpty() || !QDir().mkpath(directory))
        throw StoreError(SQLITE_CANTOPEN, QStringLiteral("no folder for the store: ") + directory);
    const QString path = QDir(directory).filePath(fileName());
    try {
        return openFile(path, secretKey, legacyKeys);
    } catch (const StoreError &e) {
        // With no file there is nothing to set aside, so the error goes to the caller. The
        // database object of the failed attempt is already destroyed here, as unwinding comes
        // before the handler.
        if (!QFileInfo::exists(path))
            throw;
        // Damaged or not a store: kept aside, never deleted, and a fresh one starts.
        const QString aside = keepAside(path);
        if (logger.isSet())
            logger->e(QStringLiteral("Store %1 cannot be opened (%2); kept as %3 and started empty")
                          .arg(fileName(), e.message(), QFileInfo(aside).fileName()));
        return openFile(path, secretKey, legacyKeys);
    }
}

QString LocalStore::keepAside(const QString &path)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    // Stamps have a resolution of one second. A second file set aside within it ends in "-2", a
    // third in "-3".
    for (int n = 2; QFile::exists(aside); ++n)
        aside = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (!QFile::rename(path, aside))
        throw StoreError(SQLITE_CANTOPEN, QStringLiteral("cannot move the damaged store aside: ") + path);
    // Its journal belongs to it.
    for (const char *suffix : {"-wal", "-shm"})
        if (QFile::exists(path + QLatin1String(suffix)))
            QFile::rename(path + QLatin1String(suffix), aside + QLatin1String(suffix));
    return aside;
}

std::unique_ptr<LocalStore> LocalStore::openFile(const QString &path, std::optional<QByteArray> secretKey,
                                                 QList<QByteArray> legacyKeys)
{
    // Noted now, because the list is moved into the cipher further down.
    const bool hadLegacy = !legacyKeys.isEmpty();
    auto db = std::make_unique<SqliteDatabase>(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Set before the first statement, so that a lock held by another connection is waited for up
    // to five seconds instead of failing at once.
    sqlite3_busy_timeout(db->handle(), 5000);
    const DbValue mode = db->scalar(QStringLiteral("PRAGMA journal_mode = WAL"));
    if (const auto *text = std::get_if<QString>(&mode); !text || text->compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        throw StoreError(SQLITE_ERROR, QStringLiteral("the store cannot use write-ahead logging: ") + path);
    // WAL with NORMAL: a committed transaction survives a crash of the process;
    // a power cut may lose the last ones but never corrupts the file.
    db->exec(QStringLiteral("PRAGMA synchronous = NORMAL"));
    auto cipher = std::make_unique<SecretCipher>(std::move(secretKey), std::move(legacyKeys));
    std::unique_ptr<LocalStore> store(new LocalStore(path, std::move(db), std::move(cipher)));
    store->migrate();
    // Comes after migrate(), as the accounts are read through the current schema. Without a
    // current key there is nothing to seal with.
    if (hadLegacy && store->m_cipher->hasKey())
        store->resealSecrets();
    return store;
}

void LocalStore::resealSecrets()
{
    // Reading opens each secret (with a legacy key where needed); writing seals with the current key.
    const int before = m_cipher->legacyOpened();
    const QList<std::shared_ptr<LocalAcct>> accounts = getAll<LocalAcct>();
    // An unchanged count means that no legacy key was needed, and the accounts are not written
    // again.
    if (m_cipher->legacyOpened() == before)
        return;
    // One transaction for the lot: either all accounts move to the current key or none does.
    writeTxn([&] {
        for (const auto &account : accounts)
            put(account);
    });
}

LocalStore::LocalStore(QString path, std::unique_ptr<SqliteDatabase> db, std::unique_ptr<SecretCipher> cipher)
    : m_path(std::move(path)), m_db(std::move(db)), m_cipher(std::move(cipher))
{
}

// Defaulted here, where the types held by unique_ptr are complete, which deleting them requires.
LocalStore::~LocalStore() = default;

// SQLite starts a new file with user_version 0, so a fresh store counts as version 0.
int LocalStore::storedSchemaVersion() const
{
    return int(std::get<qint64>(m_db->scalar(QStringLiteral("PRAGMA user_version"))));
}

// A sound file gives the single line "ok"; otherwise there is one finding per line.
QString LocalStore::integrityCheck() const
{
    QStringList findings;
    m_db->query(QStringLiteral("PRAGMA integrity_check"), {}, [&](sqlite3_stmt *row) {
        findings << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, 0)));
    });
    return findings.join(QLatin1Char('\n'));
}

// Steps, tables and version number share one transaction, so a failure leaves the file at its old
// version. A new file also starts at 0 and passes through every step before its tables exist, so a
// step must cope with missing tables. For a newer file the loop does not run and the number is not
// lowered, but ensureSchema() still adds what is absent.
void LocalStore::migrate()
{
    const int stored = storedSchemaVersion();
    if (stored > schemaVersion && logger.isSet())
        logger->w(QStringLiteral("The local store has schema version %1, newer than %2; opening it as it is")
                      .arg(stored)
                      .arg(schemaVersion));
    writeTxn([&] {
        for (int version = stored; version < schemaVersion; ++version)
            kMigrationSteps[size_t(version)](*m_db);
        ensureSchema();
        if (stored < schemaVersion)
            m_db->exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
    });
}

// Only adds, and can run at each start. A column whose type changed or that left the schema stays
// as it is in the file; such changes need a migration step.
void LocalStore::ensureSchema()
{
    for (const CollectionInfo &collection : allCollections()) {
        // AUTOINCREMENT keeps SQLite from giving a deleted row's key to a new one, so an old key
        // held in memory cannot come to mean another record.
        QStringList columns{QStringLiteral("\"id\" INTEGER PRIMARY KEY AUTOINCREMENT")};
        for (const ColumnInfo &column : collection.columns)
            columns << quoted(column.name) + QLatin1Char(' ') + columnType(column.type);
        m_db->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(quoted(collection.name), columns.join(QStringLiteral(", "))));

        // A file of an earlier version keeps its rows; new properties start absent.
        QSet<QString> present;
        m_db->query(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {collection.name}, [&](sqlite3_stmt *row) {
            present.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, 0))));
        });
        for (const ColumnInfo &column : collection.columns)
            if (!present.contains(column.name))
                m_db->exec(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                               .arg(quoted(collection.name), quoted(column.name), columnType(column.type)));

        // Index names are shared by the whole database, hence the collection in front: "path" of
        // LocalPath becomes "LocalPath_path".
        for (const IndexInfo &index : collection.indexes)
            m_db->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                           .arg(quoted(collection.name + QLatin1Char('_') + index.name), quoted(collection.name),
                                quoted(index.column)));
    }
    for (const LinkSchema *link : links::all) {
        const QString table = quoted(link->table);
        // The primary key admits an edge once. Without a rowid the table itself is ordered by
        // source, which serves the forward side.
        m_db->exec(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\"source\" INTEGER NOT NULL, \"target\" INTEGER NOT NULL, "
                                  "PRIMARY KEY (\"source\", \"target\")) WITHOUT ROWID")
                       .arg(table));
        // The same pair turned round, so that the reverse side is found without scanning the
        // table.
        m_db->exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (\"target\", \"source\")")
                       .arg(quoted(QLatin1String(link->table) + QStringLiteral("_target")), table));
    }
}

// Texts are built at the first use of a collection and kept under its name, so its columns must
// not change while the store is open. Each sits behind a shared pointer, which keeps the returned
// reference valid when the map grows.
const LocalStore::CollectionSql &LocalStore::sqlFor(const CollectionInfo &collection) const
{
    auto it = m_sql.find(collection.name);
    if (it != m_sql.end())
        return **it;
    auto sql = std::make_shared<CollectionSql>();
    QStringList selected{QStringLiteral("r.\"id\"")};
    QStringList names;
    QStringList updates;
    for (int i = 0; i < collection.columns.size(); ++i) {
        const QString name = quoted(collection.columns[i].name);
        selected << QStringLiteral("r.") + name;
        names << name;
        updates << name + QStringLiteral(" = excluded.") + name;
        if (collection.columns[i].secret)
            sql->secretColumns << i;
    }
    const QString table = quoted(collection.name);
    sql->select = QStringLiteral("SELECT %1 FROM %2 AS r ").arg(selected.join(QStringLiteral(", ")), table);
    const QString marks = QStringList(names.size(), QStringLiteral("?")).join(QStringLiteral(", "));
    sql->insert = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(QStringLiteral(", ")), marks);
    // Takes one value more than the insert, the key in front: five for LocalAcct with its four
    // columns. A row deleted meanwhile is made again under its old key.
    sql->upsert = QStringLiteral("INSERT INTO %1 (\"id\", %2) VALUES (?, %3) ON CONFLICT (\"id\") DO UPDATE SET %4")
                      .arg(table, names.join(QStringLiteral(", ")), marks, updates.join(QStringLiteral(", ")));
    return **m_sql.insert(collection.name, sql);
}

// Depth and mark change after the statement has succeeded, so a failed begin leaves the
// bookkeeping alone. The first nested level is "txn1", the next "txn2".
void LocalStore::beginWrite()
{
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through the changes.
    if (m_depth == 0)
        m_db->exec(QStringLiteral("BEGIN IMMEDIATE"));
    else
        m_db->exec(QStringLiteral("SAVEPOINT txn%1").arg(m_depth));
    m_undoMarks.push_back(m_undo.size());
    ++m_depth;
}

void LocalStore::commitWrite()
{
    // A nested commit keeps its undo functions: the outer level can still roll back and must then
    // undo these changes too.
    if (m_depth > 1) {
        m_db->exec(QStringLiteral("RELEASE txn%1").arg(m_depth - 1));
        --m_depth;
        m_undoMarks.pop_back();
        return;
    }
    // A COMMIT that fails, for instance on a busy file, can leave the transaction open. It is
    // rolled back so that file and records agree again, and the error goes on.
    try {
        m_db->exec(QStringLiteral("COMMIT"));
    } catch (...) {
        rollbackWrite();
        throw;
    }
    m_depth = 0;
    m_undoMarks.clear();
    m_undo.clear();
}

// An error from the database is logged and the records are restored all the same. An undo function
// must not throw, as noexcept would end the process.
void LocalStore::rollbackWrite() noexcept
{
    try {
        if (m_depth > 1) {
            // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack; RELEASE
            // takes it off.
            m_db->exec(QStringLiteral("ROLLBACK TO txn%1").arg(m_depth - 1));
            m_db->exec(QStringLiteral("RELEASE txn%1").arg(m_depth - 1));
        } else if (!sqlite3_get_autocommit(m_db->handle())) {
            // Some errors, such as a full disk, can make SQLite roll back by itself. Autocommit is
            // then on again, and another ROLLBACK would fail.
            m_db->exec(QStringLiteral("ROLLBACK"));
        }
    } catch (const std::exception &e) {
        if (logger.isSet())
            logger->e(QStringLiteral("Rolling back a store transaction failed"), e);
    }
    // Give the records in memory back the keys and link changes they had.
    const size_t mark = m_undoMarks.back();
    m_undoMarks.pop_back();
    // Newest first, so that something changed twice ends at its first state. With a mark of 3 and
    // five entries, the fifth and the fourth run and three stay for the outer level.
    while (m_undo.size() > mark) {
        auto undo = std::move(m_undo.back());
        m_undo.pop_back();
        undo();
    }
    --m_depth;
}

void LocalStore::requireWriteTxn() const
{
    if (m_depth == 0)
        throw StateError(QStringLiteral("a store write outside a write transaction"));
}

// The function may run long after this call, up to the end of the outermost transaction, so it
// must own whatever it touches.
void LocalStore::onRollback(std::function<void()> undo)
{
    m_undo.push_back(std::move(undo));
}

// An edge consists of two keys, and a record has none before it is first put.
void LocalStore::requireStoredOwner(qint64 owner)
{
    if (!isStoredKey(owner))
        throw StateError(QStringLiteral("a link of a record that is not stored yet"));
}

// The tail follows "FROM ... AS r", so it names the collection's columns through r and its values
// fill the question marks in order. The reader is a temporary for the current row; onRow takes
// what it needs before returning.
void LocalStore::selectRows(const CollectionInfo &collection, const QString &tail, const QList<DbValue> &values,
                            const std::function<void(const RowReader &)> &onRow) const
{
    const CollectionSql &sql = sqlFor(collection);
    m_db->query(sql.select + tail, values, [&](sqlite3_stmt *statement) {
        onRow(RowReader(statement, collection, *m_cipher));
    });
}

// Expects the values in schema order without the key, and returns the key under which the row is
// stored.
qint64 LocalStore::writeRow(const CollectionInfo &collection, qint64 id, QList<DbValue> values)
{
    const CollectionSql &sql = sqlFor(collection);
    for (int i : sql.secretColumns) {
        // An absent secret holds no string and stays absent. The name given to the cipher is for
        // example "LocalAcct.password", so renaming a collection or column changes what is passed
        // for stored secrets.
        if (const auto *plain = std::get_if<QString>(&values[i]))
            values[i] = m_cipher->seal(*plain, collection.name + QLatin1Char('.') + collection.columns[i].name);
    }
    if (isStoredKey(id)) {
        // Put in front after the sealing, because it shifts every position by one.
        values.prepend(id);
        m_db->run(sql.upsert, values);
        return id;
    }
    m_db->run(sql.insert, values);
    return m_db->lastInsertId();
}

// The link tables declare no foreign keys, so the edges are removed here; the records at their
// other ends stay. Tells whether the row existed.
bool LocalStore::deleteRow(const CollectionInfo &collection, qint64 id)
{
    const bool removed = m_db->run(QStringLiteral("DELETE FROM %1 WHERE \"id\" = ?").arg(quoted(collection.name)), {id}) > 0;
    for (const LinkSchema *link : links::all) {
        if (collection.name == QLatin1String(link->sourceCollection))
            m_db->run(QStringLiteral("DELETE FROM %1 WHERE \"source\" = ?").arg(quoted(link->table)), {id});
        // Not an else: LocalAcct is the target of User's link and the source of the one to Server,
        // and loses both kinds of edges.
        if (collection.name == QLatin1String(link->targetCollection))
            m_db->run(QStringLiteral("DELETE FROM %1 WHERE \"target\" = ?").arg(quoted(link->table)), {id});
    }
    return removed;
}

qint64 LocalStore::countRows(const CollectionInfo &collection) const
{
    return std::get<qint64>(m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(quoted(collection.name))));
}

// Here r is the record at the far end and the bound value is the owner's key. For the files of a
// server, l."target" is joined to the PathItem and l."source" is compared with the server.
QString LocalStore::linkedTail(const LinkSchema &schema, LinkSide side)
{
    const bool forward = side == LinkSide::forward;
    return QStringLiteral("JOIN %1 AS l ON l.%2 = r.\"id\" WHERE l.%3 = ? ORDER BY r.\"id\"")
        .arg(quoted(schema.table), forward ? QStringLiteral("\"target\"") : QStringLiteral("\"source\""),
             forward ? QStringLiteral("\"source\"") : QStringLiteral("\"target\""));
}

// Turns the caller's view into the stored direction: on the reverse side, owner 5 and target 9
// become source 9 and sink 5.
void LocalStore::addEdge(const LinkSchema &schema, LinkSide side, qint64 owner, qint64 target)
{
    const qint64 source = side == LinkSide::forward ? owner : target;
    const qint64 sink = side == LinkSide::forward ? target : owner;
    // The limit applies to the source. Adding account 9 from server 5's side drops the account's
    // former server, while the server keeps its other accounts.
    if (schema.single)
        m_db->run(QStringLiteral("DELETE FROM %1 WHERE \"source\" = ? AND \"target\" <> ?").arg(quoted(schema.table)), {source, sink});
    // An edge that exists already is left as it is, so adding it twice does no harm.
    m_db->run(QStringLiteral("INSERT OR IGNORE INTO %1 (\"source\", \"target\") VALUES (?, ?)").arg(quoted(schema.table)),
              {source, sink});
}

void LocalStore::removeEdge(const LinkSchema &schema, LinkSide side, qint64 owner, qint64 target)
{
    const qint64 source = side == LinkSide::forward ? owner : target;
    const qint64 sink = side == LinkSide::forward ? target : owner;
    m_db->run(QStringLiteral("DELETE FROM %1 WHERE \"source\" = ? AND \"target\" = ?").arg(quoted(schema.table)), {source, sink});
}

// Removes the owner's edges of this one link; the records they led to stay stored.
void LocalStore::clearEdges(const LinkSchema &schema, LinkSide side, qint64 owner)
{
    m_db->run(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                  .arg(quoted(schema.table), side == LinkSide::forward ? QStringLiteral("\"source\"") : QStringLiteral("\"target\"")),
              {owner});
}

// With several matches the lowest key wins; with none, value(0) of the empty list is a null
// pointer.
std::shared_ptr<User> LocalStore::userBySupabaseId(const QString &supabaseId) const
{
    return select<User>(QStringLiteral("WHERE r.\"supabaseId\" = ? ORDER BY r.\"id\" LIMIT 1"), {supabaseId}).value(0);
}

std::shared_ptr<User> LocalStore::userById(qint64 id) const
{
    return get<User>(id);
}

std::shared_ptr<Server> LocalStore::serverBySupabaseId(const QString &supabaseId) const
{
    return select<Server>(QStringLiteral("WHERE r.\"supabaseId\" = ? ORDER BY r.\"id\" LIMIT 1"), {supabaseId}).value(0);
}

std::shared_ptr<Server> LocalStore::serverById(qint64 id) const
{
    return get<Server>(id);
}

// A missing "isDismissed" counts as not dismissed. Newest come first, and equal times follow the
// key.
QList<std::shared_ptr<NotificationState>> LocalStore::notificationsOfUser(qint64 userKey) const
{
    // Absent creation times sort last, as the smallest values.
    return select<NotificationState>(
        QStringLiteral("JOIN %1 AS l ON l.\"target\" = r.\"id\" WHERE l.\"source\" = ? AND IFNULL(r.\"isDismissed\", 0) = 0 "
                       "ORDER BY r.\"createdAt\" DESC, r.\"id\"")
            .arg(quoted(links::userNotifications.table)),
        {userKey});
}

bool LocalStore::hasNotificationWithIdInSupabase(qint64 idInSupabase) const
{
    // EXISTS yields one row with 0 or 1 even when nothing matches, so the value is always an
    // integer.
    const DbValue found = m_db->scalar(
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM \"NotificationState\" WHERE \"idInSupabase\" = ?)"), {idInSupabase});
    return std::get<qint64>(found) != 0;
}

QList<std::shared_ptr<PathItem>> LocalStore::pathItemsOfServer(qint64 serverKey) const
{
    return select<PathItem>(linkedTail(links::serverFiles, LinkSide::forward), {serverKey});
}

} // namespace varnok
