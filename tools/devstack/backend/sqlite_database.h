#pragma once

#include "backend/sqlite_statement.h"

#include <QString>

#include <memory>

struct sqlite3;

// A SQLite database file in WAL mode. Every failure throws SqliteError.
class SqliteDatabase {
public:
    SqliteDatabase() = default;
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    void open(const QString &path);
    void close();
    bool isOpen() const { return m_db != nullptr; }

    // Statements without parameters (schema).
    void exec(const QString &sql);
    std::unique_ptr<SqliteStatement> prepare(const QString &sql);
    // Runs one statement with bound values and gives all its rows.
    QList<QVariantMap> query(const QString &sql, const QVariantList &values = {});
    // Runs one statement with bound values; answers the number of changed rows.
    int execute(const QString &sql, const QVariantList &values = {});
    qint64 lastInsertRowId() const;

    // Everything between begin and commit is one transaction; a Transaction
    // that is not committed rolls back when it goes away.
    class Transaction {
    public:
        explicit Transaction(SqliteDatabase &db);
        ~Transaction();
        void commit();

    private:
        SqliteDatabase &m_db;
        bool m_done = false;
    };

private:
    sqlite3 *m_db = nullptr;
};
