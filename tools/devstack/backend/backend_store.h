#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

namespace devstack {

class SqliteConnection;
class DbError;

// The backend's data in one SQLite file: the auth users and sessions, the
// public tables, the storage objects and the mails "sent". Values go in as
// QVariants (null, bool, integers, reals, texts, byte arrays as blobs), always
// bound; every failure throws DbError.
class BackendStore {
public:
    BackendStore();
    ~BackendStore();

    // Opens (or creates) the file and what is missing in it; answers whether it was new.
    bool open(const QString &path);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    // Deletes every row of every table.
    void wipe();

    QList<QVariantMap> query(const QString &sql, const QVariantList &values = {});
    // Answers the number of rows changed.
    int execute(const QString &sql, const QVariantList &values = {});
    qint64 lastInsertRowId() const;
    // A unique, not-null or other constraint of the schema refused a write.
    static bool isConstraint(const DbError &error);

    // Everything until commit() is one transaction; without commit() it rolls back.
    class Transaction {
    public:
        explicit Transaction(BackendStore &store);
        ~Transaction();
        void commit();

    private:
        BackendStore &m_store;
        bool m_done = false;
    };

    void recordMail(const QString &kind, const QString &recipient, const QString &subject, const QString &link,
                    const QString &token);
    QJsonArray mailJson(const QString &recipient);
    void clearMail();

private:
    SqliteConnection &db();
    std::unique_ptr<SqliteConnection> m_db;
};

} // namespace devstack
