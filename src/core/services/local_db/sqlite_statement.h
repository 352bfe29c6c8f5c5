#pragma once

#include "services/local_db/db_value.h"

#include <QList>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace varnok {

// One prepared statement. Values are always bound, never spliced into the text.
class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    void bindAll(const QList<DbValue> &values);
    // True while it yields rows; throws StoreError on failure.
    bool step();
    // Ready for the next use, bindings cleared.
    void reset();

    sqlite3_stmt *handle() const { return m_statement; }
    bool inUse() const { return m_inUse; }
    void setInUse(bool inUse) { m_inUse = inUse; }

private:
    void bind(int index, const DbValue &value);

    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
    QString m_sql;
    bool m_inUse = false;
};

} // namespace varnok
