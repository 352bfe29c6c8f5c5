#include "backend/sqlite_database.h"

#include "backend/sqlite_error.h"

#include <sqlite3.h>

SqliteDatabase::~SqliteDatabase()
{
    close();
}

void SqliteDatabase::open(const QString &path)
{
    close();
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
        // Comes after the message is copied, and resets the handle so that isOpen answers false.
        close();
        throw SqliteError(rc, message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, 2000);
    // Foreign keys and LIKE's case rule are settings of the connection, not of the file, so each
    // open must repeat them.
    exec(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
                        "PRAGMA case_sensitive_like=ON;"));
}

void SqliteDatabase::close()
{
    if (m_db) {
        // The v2 form tolerates statements from prepare that are still alive; SQLite frees the
        // connection once the last is finalized.
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

void SqliteDatabase::exec(const QString &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(m_db));
        sqlite3_free(message);
        throw SqliteError(sqlite3_extended_errcode(m_db), text);
    }
}

std::unique_ptr<SqliteStatement> SqliteDatabase::prepare(const QString &sql)
{
    return std::make_unique<SqliteStatement>(m_db, sql);
}

QList<QVariantMap> SqliteDatabase::query(const QString &sql, const QVariantList &values)
{
    SqliteStatement statement(m_db, sql);
    statement.bindAll(values);
    QList<QVariantMap> rows;
    while (statement.step())
        rows.append(statement.row());
    return rows;
}

int SqliteDatabase::execute(const QString &sql, const QVariantList &values)
{
    SqliteStatement statement(m_db, sql);
    statement.bindAll(values);
    statement.run();
    return sqlite3_changes(m_db);
}

qint64 SqliteDatabase::lastInsertRowId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

SqliteDatabase::Transaction::Transaction(SqliteDatabase &db) : m_db(db)
{
    // Takes the write lock at once, so waiting happens here and not halfway through. Transactions
    // don't nest: a second BEGIN throws.
    m_db.exec(QStringLiteral("BEGIN IMMEDIATE"));
}

SqliteDatabase::Transaction::~Transaction()
{
    if (!m_done) {
        // A destructor must not throw, and SQLite may already have rolled back by itself.
        try {
            m_db.exec(QStringLiteral("ROLLBACK"));
        } catch (...) {
        }
    }
}

void SqliteDatabase::Transaction::commit()
{
    m_db.exec(QStringLiteral("COMMIT"));
    // Set only after COMMIT succeeded; if it throws, the destructor still rolls back.
    m_done = true;
}
