#include "backend/backend_store.h"

#include "backend/pg_timestamp.h"
#include "backend/sqlite_connection.h"

#include <QJsonObject>

#include <sqlite3.h>

namespace devstack {

namespace {

// Must not be 0: SQLite gives a new file user_version 0, and open() tells a new file by that.
// Raising it alone does not alter tables that already exist.
constexpr int schemaVersion = 1;

// created_at defaults to now in the stored form of PgTimestamp.
#define NOW_DEFAULT "(strftime('%Y-%m-%dT%H:%M:%f', 'now') || '000+00:00')"

// NOW_DEFAULT pads SQLite's three decimals to six, so 03:04:05.678 is stored as
// 03:04:05.678000+00:00. Deleting a user takes its sessions along through the cascade, but refresh
// tokens have no foreign key and stay.
const char *const schema = R"sql(
CREATE TABLE IF NOT EXISTS auth_users (
    id TEXT PRIMARY KEY,
    email TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    user_metadata TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    email_confirmed_at TEXT,
    confirmation_sent_at TEXT,
    confirmation_token TEXT,
    recovery_sent_at TEXT,
    recovery_token TEXT,
    last_sign_in_at TEXT
);
CREATE TABLE IF NOT EXISTS auth_sessions (
    id TEXT PRIMARY KEY,
    user_id TEXT NOT NULL REFERENCES auth_users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS auth_refresh_tokens (
    token_hash TEXT PRIMARY KEY,
    session_id TEXT NOT NULL,
    user_id TEXT NOT NULL,
    revoked INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS mail (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    kind TEXT NOT NULL,
    recipient TEXT NOT NULL,
    subject TEXT NOT NULL,
    link TEXT,
    token TEXT,
    created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS storage_objects (
    id TEXT NOT NULL UNIQUE,
    bucket TEXT NOT NULL,
    name TEXT NOT NULL,
    owner TEXT,
    content_type TEXT NOT NULL,
    cache_control TEXT,
    data BLOB NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (bucket, name)
);
CREATE TABLE IF NOT EXISTS profiles (
    id TEXT PRIMARY KEY,
    updated_at TEXT,
    username TEXT,
    full_name TEXT,
    avatar_url TEXT,
    website TEXT
);
CREATE TABLE IF NOT EXISTS account (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL DEFAULT )sql" NOW_DEFAULT R"sql(,
    user_id TEXT,
    server_id TEXT,
    username TEXT,
    password TEXT,
    role TEXT
);
CREATE TABLE IF NOT EXISTS server_profile (
    id TEXT PRIMARY KEY,
    created_at TEXT NOT NULL DEFAULT )sql" NOW_DEFAULT R"sql(,
    email TEXT UNIQUE,
    details TEXT
);
CREATE TABLE IF NOT EXISTS notification (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL DEFAULT )sql" NOW_DEFAULT R"sql(,
    from_id TEXT,
    to_id TEXT,
    payload TEXT,
    acked INTEGER,
    ack_at TEXT
);
CREATE TABLE IF NOT EXISTS desktop (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    created_at TEXT NOT NULL DEFAULT )sql" NOW_DEFAULT R"sql(,
    description TEXT,
    version TEXT,
    build TEXT,
    url TEXT
);
CREATE INDEX IF NOT EXISTS account_user ON account(user_id);
CREATE INDEX IF NOT EXISTS notification_to ON notification(to_id);
CREATE INDEX IF NOT EXISTS notification_from ON notification(from_id);
)sql";

// Has to name every table of the schema, or wipe() leaves rows behind. Sessions come before the
// users they refer to.
const char *const tables[] = {"auth_refresh_tokens", "auth_sessions", "auth_users", "mail", "storage_objects",
                              "profiles", "account", "server_profile", "notification", "desktop"};

} // namespace

BackendStore::BackendStore() = default;

BackendStore::~BackendStore() = default;

SqliteConnection &BackendStore::db()
{
    if (!m_db)
        throw DbError(SQLITE_MISUSE, QStringLiteral("the backend store is closed"));
    return *m_db;
}

bool BackendStore::open(const QString &path)
{
    close();
    m_db = std::make_unique<SqliteConnection>(path);
    try {
        // These run before the transaction because SQLite cannot switch to WAL inside one and
        // ignores foreign_keys there.
        m_db->exec(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
                                  "PRAGMA case_sensitive_like=ON;"));
        // Read before the schema step overwrites it, since the return value depends on the old
        // number.
        const int version = m_db->query(QStringLiteral("PRAGMA user_version")).value(0).value(QStringLiteral("user_version")).toInt();
        Transaction transaction(*this);
        m_db->exec(QString::fromUtf8(schema));
        m_db->exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion));
        transaction.commit();
        return version == 0;
    } catch (...) {
        // The transaction has already rolled back by now, as its scope ended before this handler.
        // Closing makes isOpen() false after a failure.
        close();
        throw;
    }
}

void BackendStore::close()
{
    m_db.reset();
}

void BackendStore::wipe()
{
    Transaction transaction(*this);
    for (const char *table : tables)
        execute(QStringLiteral("DELETE FROM ") + QLatin1String(table));
    // SQLite keeps the AUTOINCREMENT counters in this table; emptying it makes ids start at 1
    // again.
    execute(QStringLiteral("DELETE FROM sqlite_sequence"));
    transaction.commit();
}

QList<QVariantMap> BackendStore::query(const QString &sql, const QVariantList &values)
{
    return db().query(sql, values);
}

int BackendStore::execute(const QString &sql, const QVariantList &values)
{
    return db().run(sql, values);
}

qint64 BackendStore::lastInsertRowId() const
{
    // Refers to the latest insert on the connection, so read it before another insert runs. It is
    // 0 when the store is closed.
    return m_db ? m_db->lastInsertId() : 0;
}

bool BackendStore::isConstraint(const DbError &error)
{
    return error.isConstraint();
}

BackendStore::Transaction::Transaction(BackendStore &store) : m_store(store)
{
    // IMMEDIATE takes the write lock at once instead of at the first write. SQLite does not nest
    // BEGIN, so a second Transaction, or wipe(), inside an open one throws.
    m_store.db().exec(QStringLiteral("BEGIN IMMEDIATE"));
}

BackendStore::Transaction::~Transaction()
{
    // Looks at m_db directly because db() would throw on a store closed in the meantime.
    if (m_done || !m_store.m_db)
        return;
    // An exception leaving a destructor during unwinding would end the program, so a failed
    // rollback is swallowed.
    try {
        m_store.m_db->exec(QStringLiteral("ROLLBACK"));
    } catch (...) {
    }
}

void BackendStore::Transaction::commit()
{
    m_store.db().exec(QStringLiteral("COMMIT"));
    // Set only after COMMIT succeeded; if it throws, the destructor still rolls back.
    m_done = true;
}

void BackendStore::recordMail(const QString &kind, const QString &recipient, const QString &subject, const QString &link,
                              const QString &token)
{
    // Joins the caller's transaction if one is open, so the mail disappears if that rolls back.
    execute(QStringLiteral("INSERT INTO mail(kind, recipient, subject, link, token, created_at) VALUES (?, ?, ?, ?, ?, ?)"),
                 {kind, recipient, subject, link, token, PgTimestamp::now()});
}

QJsonArray BackendStore::mailJson(const QString &recipient)
{
    QJsonArray out;
    // An empty recipient means all mails. The filter is lowercased and compared exactly, so "Ann"
    // finds rows stored as "ann" only.
    const auto rows = recipient.isEmpty()
                          ? query(QStringLiteral("SELECT * FROM mail ORDER BY id"))
                          : query(QStringLiteral("SELECT * FROM mail WHERE recipient = ? ORDER BY id"), {recipient.toLower()});
    for (const auto &row : rows) {
        out.append(QJsonObject{{QStringLiteral("id"), row.value(QStringLiteral("id")).toLongLong()},
                               {QStringLiteral("kind"), row.value(QStringLiteral("kind")).toString()},
                               {QStringLiteral("to"), row.value(QStringLiteral("recipient")).toString()},
                               {QStringLiteral("subject"), row.value(QStringLiteral("subject")).toString()},
                               {QStringLiteral("link"), row.value(QStringLiteral("link")).toString()},
                               {QStringLiteral("token"), row.value(QStringLiteral("token")).toString()},
                               {QStringLiteral("sentAt"), PgTimestamp::display(row.value(QStringLiteral("created_at")).toString())}});
    }
    return out;
}

void BackendStore::clearMail()
{
    // Unlike wipe(), this keeps the id counter: after mails 1 to 3 are cleared, the next one gets
    // 4.
    execute(QStringLiteral("DELETE FROM mail"));
}

} // namespace devstack
