/*
 * Wraps one prepared statement from preparation to finalizing. A use is bindAll(), then step()
 * until it gives false, then reset(), which must come before the next binding because SQLite
 * rejects new values while a statement is running. Errors in preparing, binding and stepping are
 * thrown as StoreError.
 */
#include "services/local_db/sqlite_statement.h"

#include "services/local_db/store_error.h"

#include <sqlite3.h>

namespace varnok {

namespace {
// The message belongs to the connection's latest call, so call this before using the connection
// again.
[[noreturn]] void fail(sqlite3 *db, int code, const QString &what)
{
    throw StoreError(code, what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db)));
}
} // namespace

SqliteStatement::SqliteStatement(sqlite3 *db, const QString &sql) : m_db(db), m_sql(sql)
{
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT,
                                      &m_statement, nullptr);
    if (rc != SQLITE_OK)
        fail(db, rc, QStringLiteral("cannot prepare ") + sql);
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

void SqliteStatement::bindAll(const QList<DbValue> &values)
{
    // SQLite numbers parameters from 1, so values[0] goes to parameter 1. A surplus value throws;
    // a parameter left without one stays NULL.
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values[i]);
}

void SqliteStatement::bind(int index, const DbValue &value)
{
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
        rc = sqlite3_bind_null(m_statement, index);
    } else if (const auto *i = std::get_if<qint64>(&value)) {
        rc = sqlite3_bind_int64(m_statement, index, *i);
    } else if (const auto *d = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(m_statement, index, *d);
    } else if (const auto *s = std::get_if<QString>(&value)) {
        const QByteArray utf8 = s->toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is gone before the statement
        // runs.
        rc = sqlite3_bind_text(m_statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    } else if (const auto *b = std::get_if<QByteArray>(&value)) {
        rc = sqlite3_bind_blob(m_statement, index, b->constData(), int(b->size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK)
        fail(m_db, rc, QStringLiteral("cannot bind a value of ") + m_sql);
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    fail(m_db, rc, QStringLiteral("failed ") + m_sql);
}

void SqliteStatement::reset()
{
    sqlite3_reset(m_statement);
    // Resetting alone keeps the old values bound; clearing them stops them from leaking into the
    // next use.
    sqlite3_clear_bindings(m_statement);
}

} // namespace varnok
