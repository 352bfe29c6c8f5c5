/*
 * Gives each store test an encrypted-or-not store in its own temporary folder, plus helpers to
 * reopen it, to put a record in one transaction and to query the file through a separate SQLite
 * connection. The store must be open when raw or stored is called, as both go through it.
 */
#pragma once

#include "services/local_db/local_acct.h"
#include "services/local_db/local_path.h"
#include "services/local_db/local_store.h"
#include "services/local_db/msg.h"
#include "services/local_db/notification_state.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sqlite3.h>
#include "fixtures/test_namespaces.h"

// A store in a fresh folder, and a second, raw connection to its file for
// looking behind the store's back.
class StoreTest : public ::testing::Test {
protected:
    // Order matters: store is built from dir and key, and is destroyed first, before dir removes
    // the folder.
    QTemporaryDir dir;
    QByteArray key = QByteArray(32, '\x5a');
    std::unique_ptr<LocalStore> store = LocalStore::open(dir.path(), key);

    void reopen(std::optional<QByteArray> withKey)
    {
        // Closes the old store first; assigning alone would open the new one while the old still
        // held the file.
        store.reset();
        store = LocalStore::open(dir.path(), std::move(withKey));
    }
    void reopen() { reopen(key); }

    // Runs one statement on a connection of its own; gives the first column of each row as text.
    QStringList raw(const QString &sql)
    {
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(store->filePath()).constData(), &db);
        // Waits up to two seconds for a lock held by the store's connection instead of failing at
        // once.
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt *statement = nullptr;
        QStringList rows;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql.toStdString();
        } else {
            int rc;
            while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                const auto *text = sqlite3_column_text(statement, 0);
                // Copied now, since SQLite's text pointer dies at the next step.
                rows << (text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QStringLiteral("<null>"));
            }
            if (rc != SQLITE_DONE)
                ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql.toStdString();
        }
        // Must precede the close, which refuses while a statement is open; a null statement is
        // fine.
        sqlite3_finalize(statement);
        sqlite3_close(db);
        return rows;
    }

    template <typename R>
    std::shared_ptr<R> stored(std::shared_ptr<R> record)
    {
        store->writeTxn([&] { store->put(record); });
        return record;
    }
};
