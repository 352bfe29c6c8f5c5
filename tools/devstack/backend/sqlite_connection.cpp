/*
 * Wraps the SQLite C API so that errors leave as DbError and statements are finalized on each way
 * out. Reads and writes take the same path: prepare compiles the text and binds the values, a
 * guard takes the statement over, and a loop steps it to the end. The connection is opened without
 * SQLite's own mutex, so two threads must not use it at the same time.
 */
#include "backend/sqlite_connection.h"

#include <QFile>

#include <sqlite3.h>

namespace devstack {

namespace {

// Finalizes however the use ends.
struct StatementGuard {
    // May be null: finalizing null does nothing, which is how prepare gives its statement away.
    sqlite3_stmt *statement;
    ~StatementGuard() { sqlite3_finalize(statement); }
};

// The type is asked first, because SQLite leaves it undefined once an accessor has converted the
// value. NULL comes back as an empty QVariant.
QVariant columnValue(sqlite3_stmt *row, int index)
{
    switch (sqlite3_column_type(row, index)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(row, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(row, index));
    case SQLITE_TEXT:
        // Passing the byte count keeps text with an embedded zero byte whole.
        return QVariant(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, index)),
                                          sqlite3_column_bytes(row, index)));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char *>(sqlite3_column_blob(row, index)), sqlite3_column_bytes(row, index)));
    default:
        return QVariant();
    }
}

} // namespace

bool DbError::isConstraint() const
{
    // Extended codes keep the primary code in the low byte: a unique violation is 2067 (0x813),
    // and 0x813 & 0xff is 0x13, or 19, which is SQLITE_CONSTRAINT.
    return (m_code & 0xff) == SQLITE_CONSTRAINT;
}

SqliteConnection::SqliteConnection(const QString &path)
{
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails, and the message belongs to it, so
        // it is copied before the close. The handle is null only when memory ran out.
        const QString message = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        // A constructor that throws gets no destructor call, so the handle has to be released
        // here.
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DbError(rc, QStringLiteral("cannot open ") + path + QStringLiteral(": ") + message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    // A locked file is retried for up to 2000 ms before SQLITE_BUSY is reported.
    sqlite3_busy_timeout(m_db, 2000);
}

SqliteConnection::~SqliteConnection()
{
    sqlite3_close(m_db);
}

void SqliteConnection::fail(int rc, const QString &what) const
{
    // The message is that of the latest call on this connection, so nothing else may touch SQLite
    // between the error and this line.
    throw DbError(rc, what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(m_db)));
}

// Runs several statements separated by semicolons and stops at the first that fails; those before
// it stay done unless a transaction surrounds them.
void SqliteConnection::exec(const QString &sql)
{
    char *error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        const QString message = error ? QString::fromUtf8(error) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(error);
        throw DbError(rc, QStringLiteral("failed ") + sql + QStringLiteral(": ") + message);
    }
}

// The caller owns the returned statement and must finalize it.
sqlite3_stmt *SqliteConnection::prepare(const QString &sql, const QVariantList &values)
{
    sqlite3_stmt *statement = nullptr;
    const QByteArray text = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement, nullptr);
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("cannot prepare ") + sql);
    StatementGuard guard{statement};
    for (int i = 0; i < values.size(); ++i) {
        const QVariant &v = values[i];
        const int index = i + 1;
        int bound = SQLITE_OK;
        // In Qt 6 this looks at the variant, not at a string inside it: a null QString is bound as
        // empty text, and NULL needs an empty QVariant.
        if (v.isNull()) {
            bound = sqlite3_bind_null(statement, index);
        } else {
            switch (v.typeId()) {
            case QMetaType::Bool:
                bound = sqlite3_bind_int64(statement, index, v.toBool() ? 1 : 0);
                break;
            case QMetaType::Int:
            case QMetaType::UInt:
            case QMetaType::LongLong:
            case QMetaType::ULongLong:
                bound = sqlite3_bind_int64(statement, index, v.toLongLong());
                break;
            case QMetaType::Double:
                bound = sqlite3_bind_double(statement, index, v.toDouble());
                break;
            case QMetaType::QByteArray: {
                const QByteArray bytes = v.toByteArray();
                // SQLITE_TRANSIENT makes SQLite take a copy, needed because the buffer dies with
                // this case.
                bound = sqlite3_bind_blob64(statement, index, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
                break;
            }
            default: {
                const QByteArray utf8 = v.toString().toUtf8();
                bound = sqlite3_bind_text64(statement, index, utf8.constData(), sqlite3_uint64(utf8.size()), SQLITE_TRANSIENT,
                                            SQLITE_UTF8);
                break;
            }
            }
        }
        if (bound != SQLITE_OK)
            fail(bound, QStringLiteral("cannot bind value %1 of ").arg(index) + sql);
    }
    // Disarms the guard, which until here finalized the statement if a bind threw.
    guard.statement = nullptr;
    return statement;
}

QList<QVariantMap> SqliteConnection::query(const QString &sql, const QVariantList &values)
{
    StatementGuard guard{prepare(sql, values)};
    QList<QVariantMap> rows;
    for (;;) {
        const int rc = sqlite3_step(guard.statement);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail(rc, QStringLiteral("failed ") + sql);
        // Keyed by column name, so of two columns with the same name only the last survives; joins
        // need aliases.
        QVariantMap row;
        for (int i = 0; i < sqlite3_column_count(guard.statement); ++i)
            row.insert(QString::fromUtf8(sqlite3_column_name(guard.statement, i)), columnValue(guard.statement, i));
        rows.append(row);
    }
    return rows;
}

int SqliteConnection::run(const QString &sql, const QVariantList &values)
{
    StatementGuard guard{prepare(sql, values)};
    for (;;) {
        const int rc = sqlite3_step(guard.statement);
        if (rc == SQLITE_DONE)
            break;
        if (rc != SQLITE_ROW)
            fail(rc, QStringLiteral("failed ") + sql);
    }
    // Counts the latest INSERT, UPDATE or DELETE; other statements leave the earlier number
    // standing.
    return sqlite3_changes(m_db);
}

qint64 SqliteConnection::lastInsertId() const
{
    return sqlite3_last_insert_rowid(m_db);
}

} // namespace devstack
