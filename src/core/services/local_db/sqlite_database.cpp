/*
 * Owns one SQLite connection and runs SQL on it, reporting failures as StoreError. run() and
 * query() take a prepared statement from the cache, hold it through a Lease, bind the values and
 * step to the end; scalar() is built on query(). exec() bypasses the cache and takes no values.
 */
#include "services/local_db/sqlite_database.h"

#include "services/local_db/sqlite_statement.h"
#include "services/local_db/store_error.h"

#include <QFile>

#include <sqlite3.h>

namespace varnok {

// Marks a cached statement busy while it runs, so that a nested use of the same
// text gets a statement of its own, and resets it however the use ends.
class SqliteDatabase::Lease {
public:
    explicit Lease(SqliteStatement *statement) : m_statement(statement) { m_statement->setInUse(true); }
    ~Lease()
    {
        m_statement->reset();
        m_statement->setInUse(false);
    }
    SqliteStatement *operator->() const { return m_statement; }

private:
    SqliteStatement *m_statement;
};

SqliteDatabase::SqliteDatabase(const QString &path)
{
    // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use this
    // object at the same time.
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and has to be
        // closed here, since the destructor does not run when the constructor throws.
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError(rc, QStringLiteral("cannot open the store ") + path + QStringLiteral(": ") + message);
    }
    // Lets later errors carry the precise code, for example 2067 for a broken unique constraint
    // instead of the general 19.
    sqlite3_extended_result_codes(m_db, 1);
}

SqliteDatabase::~SqliteDatabase()
{
    // The statements must be finalized first; sqlite3_close() refuses to close a connection that
    // still has some.
    m_cache.clear();
    sqlite3_close(m_db);
}

void SqliteDatabase::exec(const QString &sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw StoreError(rc, QStringLiteral("failed ") + sql + QStringLiteral(": ") + message);
    }
}

SqliteStatement *SqliteDatabase::statement(const QString &sql, std::unique_ptr<SqliteStatement> &spare)
{
    auto it = m_cache.find(sql);
    if (it == m_cache.end())
        it = m_cache.insert(sql, std::make_shared<SqliteStatement>(m_db, sql));
    if (!(*it)->inUse())
        return it->get();
    // The caller's pointer owns this extra statement, which is prepared anew and never enters the
    // cache.
    spare = std::make_unique<SqliteStatement>(m_db, sql);
    return spare.get();
}

int SqliteDatabase::run(const QString &sql, const QList<DbValue> &values)
{
    // Declared before the lease so that it is destroyed after it; the lease still resets the
    // statement on its way out.
    std::unique_ptr<SqliteStatement> spare;
    Lease use(statement(sql, spare));
    use->bindAll(values);
    while (use->step()) {
    }
    // Counts for INSERT, UPDATE and DELETE; other statements leave the previous count standing.
    return sqlite3_changes(m_db);
}

void SqliteDatabase::query(const QString &sql, const QList<DbValue> &values,
                           const std::function<void(sqlite3_stmt *)> &onRow)
{
    std::unique_ptr<SqliteStatement> spare;
    Lease use(statement(sql, spare));
    use->bindAll(values);
    while (use->step())
        onRow(use->handle());
}

DbValue SqliteDatabase::scalar(const QString &sql, const QList<DbValue> &values)
{
    DbValue result;
    bool first = true;
    query(sql, values, [&](sqlite3_stmt *row) {
        // query() cannot be stopped early, so further rows are stepped through and ignored.
        if (!first)
            return;
        first = false;
        switch (sqlite3_column_type(row, 0)) {
        case SQLITE_INTEGER:
            result = qint64(sqlite3_column_int64(row, 0));
            break;
        case SQLITE_FLOAT:
            result = sqlite3_column_double(row, 0);
            break;
        case SQLITE_TEXT:
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, 0)),
                                       sqlite3_column_bytes(row, 0));
            break;
        case SQLITE_BLOB:
            result = QByteArray(static_cast<const char *>(sqlite3_column_blob(row, 0)), sqlite3_column_bytes(row, 0));
            break;
        // A null leaves the result empty, just as no row at all does.
        default:
            break;
        }
    });
    return result;
}

qint64 SqliteDatabase::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

} // namespace varnok
