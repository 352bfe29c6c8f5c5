#pragma once

#include <QVariant>
#include <QVariantList>

struct sqlite3;
struct sqlite3_stmt;

// One prepared statement. Values are always bound, never spliced into the SQL.
class SqliteStatement {
public:
    SqliteStatement(sqlite3 *db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    // Null, bool, integers, doubles, texts and byte arrays (as blobs).
    SqliteStatement &bind(int index, const QVariant &value);
    SqliteStatement &bindAll(const QVariantList &values);
    // True while a row is there.
    bool step();
    // Steps to the end (statements without rows).
    void run();

    int columnCount() const;
    QString columnName(int index) const;
    // Integers as qint64, reals as double, texts as QString, blobs as QByteArray, NULL as a null QVariant.
    QVariant value(int index) const;
    QVariantMap row() const;

private:
    void check(int rc) const;
    sqlite3 *m_db;
    sqlite3_stmt *m_stmt = nullptr;
};
