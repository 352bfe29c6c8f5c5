#pragma once

#include "services/local_db/db_value.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace varnok {

class SqliteStatement;

// One connection to an SQLite file, with a cache of prepared statements.
class SqliteDatabase {
public:
    // Opens or creates the file; throws StoreError.
    explicit SqliteDatabase(const QString &path);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    // Statements without values (schema, pragmas, transaction control).
    void exec(const QString &sql);
    // Runs to the end; gives the number of rows changed.
    int run(const QString &sql, const QList<DbValue> &values = {});
    // Calls `onRow` for each row while the statement is live.
    void query(const QString &sql, const QList<DbValue> &values, const std::function<void(sqlite3_stmt *)> &onRow);
    // The first column of the first row, or absent.
    DbValue scalar(const QString &sql, const QList<DbValue> &values = {});

    qint64 lastInsertId() const;
    sqlite3 *handle() const { return m_db; }

private:
    class Lease;
    SqliteStatement *statement(const QString &sql, std::unique_ptr<SqliteStatement> &spare);

    sqlite3 *m_db = nullptr;
    QHash<QString, std::shared_ptr<SqliteStatement>> m_cache;
};

} // namespace varnok
