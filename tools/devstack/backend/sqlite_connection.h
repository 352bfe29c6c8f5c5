#pragma once

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace devstack {

// A failure of the backend's SQLite file, with the engine's result code.
class DbError : public std::runtime_error {
public:
    DbError(int code, const QString &message) : std::runtime_error(message.toStdString()), m_code(code) {}
    int code() const { return m_code; }
    // A unique, not-null or other constraint of the schema refused a write.
    bool isConstraint() const;

private:
    int m_code;
};

// One connection to an SQLite file. Values are always bound (null, bool,
// integers, reals, texts, byte arrays as blobs), never spliced into the text.
class SqliteConnection {
public:
    // Opens or creates the file; throws DbError.
    explicit SqliteConnection(const QString &path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // Statements without values (schema, pragmas, transaction control).
    void exec(const QString &sql);
    QList<QVariantMap> query(const QString &sql, const QVariantList &values = {});
    // Answers the number of rows changed.
    int run(const QString &sql, const QVariantList &values = {});
    qint64 lastInsertId() const;
    sqlite3 *handle() const { return m_db; }

private:
    sqlite3_stmt *prepare(const QString &sql, const QVariantList &values);
    [[noreturn]] void fail(int rc, const QString &what) const;

    sqlite3 *m_db = nullptr;
};

} // namespace devstack
