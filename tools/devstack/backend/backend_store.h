#pragma once

#include "backend/sqlite_database.h"

#include <QJsonArray>

// The backend's data in one SQLite file: the auth users and sessions, the
// public tables, the storage objects and the mails "sent".
class BackendStore {
public:
    // Opens the file and creates what is missing; answers whether it was new.
    bool open(const QString &path);
    void close() { m_db.close(); }
    bool isOpen() const { return m_db.isOpen(); }
    // Deletes every row of every table.
    void wipe();

    SqliteDatabase &db() { return m_db; }

    void recordMail(const QString &kind, const QString &recipient, const QString &subject, const QString &link,
                    const QString &token);
    QJsonArray mailJson(const QString &recipient);
    void clearMail();

private:
    SqliteDatabase m_db;
};
