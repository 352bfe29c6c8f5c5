/*
 * Exercises the SQLite-backed record store from end to end: keys, transactions, links, absent
 * values, times, queries, encrypted secrets, migration and damaged files. Tests write records
 * inside writeTxn, often through the fixture's stored(), then read them back as new objects or
 * question the database itself through raw(), which returns rows as a list of texts. put follows a
 * record's links, so one call can store a whole graph, and it fills in the ids of new records.
 * Where a test must see what is on disk, or needs another key, reopen() replaces the store in
 * between.
 */
#include "store_fixture.h"

#include "services/local_db/store_error.h"
#include "utilities/errors.h"

#include <QDir>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include "fixtures/test_namespaces.h"

// Follows the key through a record's life: unset, assigned on put, never reused after a delete, or
// chosen by the caller.
TEST_F(StoreTest, KeysBeforeAndAfterTheFirstWrite)
{
    auto first = std::make_shared<User>(QStringLiteral("u1"));
    // The smallest qint64 marks a record that has not been stored yet.
    EXPECT_EQ(first->id, std::numeric_limits<qint64>::min());
    store->writeTxn([&] { store->put(first); });
    EXPECT_GT(first->id, 0);

    auto second = stored(std::make_shared<User>(QStringLiteral("u2")));
    EXPECT_GT(second->id, first->id);

    // A deleted key is not handed out again.
    store->writeTxn([&] { store->deleteById<User>(second->id); });
    // The deleted key was the highest one, so taking the largest remaining key plus one would hand
    // it out again. The store has to remember the highest key it ever used.
    auto third = stored(std::make_shared<User>(QStringLiteral("u3")));
    EXPECT_GT(third->id, second->id);

    // Any negative key counts as new; a given non-negative key is kept.
    auto negative = std::make_shared<User>(QStringLiteral("u4"));
    negative->id = -1;
    auto chosen = std::make_shared<User>(QStringLiteral("u5"));
    chosen->id = 1000;
    store->writeTxn([&] {
        store->put(negative);
        store->put(chosen);
    });
    EXPECT_GT(negative->id, third->id);
    EXPECT_EQ(chosen->id, 1000);
    EXPECT_EQ(store->userById(1000)->supabaseId, QStringLiteral("u5"));
    // A chosen key also moves the counter: after 1000 the next new record gets 1001.
    EXPECT_EQ(stored(std::make_shared<User>(QStringLiteral("u6")))->id, 1001);

    // Putting a stored record again updates it in place.
    first->email = QStringLiteral("new@x.y");
    store->writeTxn([&] { store->put(first); });
    // Six users were put and u2 was deleted, which leaves five. A second row for the updated u1
    // would make it six.
    EXPECT_EQ(store->count<User>(), 5);
    EXPECT_EQ(store->userById(first->id)->email, QStringLiteral("new@x.y"));
}

// Writing outside writeTxn is a StateError, and the check comes before any change: the table is
// still empty afterwards.
TEST_F(StoreTest, WritesNeedATransaction)
{
    auto user = std::make_shared<User>(QStringLiteral("u"));
    EXPECT_THROW(store->put(user), StateError);
    EXPECT_THROW(store->deleteById<User>(1), StateError);
    EXPECT_FALSE(store->isInWriteTxn());
    EXPECT_EQ(store->count<User>(), 0);
}

// Builds a chain of user, account and server, where only the user is put directly, and aborts
// after all three have been written. Both sides must go back: the rows in the database, and the
// ids and pending links of the objects in memory. If the objects kept their ids, a later put would
// take them for stored records.
TEST_F(StoreTest, AFailedTransactionWritesNothingAndRestoresTheRecordsInMemory)
{
    auto before = stored(std::make_shared<User>(QStringLiteral("kept")));
    auto user = std::make_shared<User>(QStringLiteral("u"));
    auto acct = std::make_shared<LocalAcct>();
    auto server = std::make_shared<Server>();
    acct->server.set(server);
    user->localAccts.add(acct);
    // Changed in memory only; the put inside the failing transaction would write it, and the
    // rollback has to undo that.
    before->email = QStringLiteral("changed");

    EXPECT_THROW(store->writeTxn([&] {
        store->put(before);
        store->put(user);
        // The server was never put by name. It got its key because put went from the user to the
        // account and on to the server.
        EXPECT_GT(server->id, 0); // stored within the transaction
        throw std::runtime_error("abort");
    }),
                 std::runtime_error);

    // The exception must leave writeTxn with the transaction closed, or the next write would run
    // inside a dead one.
    EXPECT_FALSE(store->isInWriteTxn());
    EXPECT_EQ(store->count<User>(), 1);
    EXPECT_EQ(store->count<LocalAcct>(), 0);
    EXPECT_EQ(store->count<Server>(), 0);
    // Link rows live in a table of their own, so they are checked apart from the records.
    EXPECT_EQ(raw("SELECT COUNT(*) FROM link_User_localAccts").value(0), QStringLiteral("0"));
    // The row is back to its state before the transaction, when no email had been stored.
    EXPECT_FALSE(store->userById(before->id)->email);
    // The new records are "not stored" again, with their link changes pending...
    EXPECT_LT(user->id, 0);
    EXPECT_LT(acct->id, 0);
    EXPECT_LT(server->id, 0);
    EXPECT_TRUE(user->localAccts.isChanged());
    EXPECT_TRUE(acct->server.isChanged());

    // ...so the same put succeeds afterwards and stores all of it.
    store->writeTxn([&] { store->put(user); });
    auto read = store->userById(user->id);
    // ASSERT rather than EXPECT, because the next line takes the first item of this list.
    ASSERT_EQ(store->load(read->localAccts).size(), 1);
    EXPECT_EQ(store->load(read->localAccts.items()[0]->server)->id, server->id);
}

// An inner writeTxn behaves like a savepoint: its failure undoes its own writes and leaves the
// outer transaction open and able to commit.
TEST_F(StoreTest, NestedTransactionsRollBackOnlyTheirOwnPart)
{
    store->writeTxn([&] {
        store->put(std::make_shared<User>(QStringLiteral("outer")));
        // The exception has to be caught inside the outer callback. If it got out of there, the
        // outer part would be rolled back too.
        try {
            store->writeTxn([&] {
                store->put(std::make_shared<User>(QStringLiteral("inner")));
                throw std::runtime_error("inner fails");
            });
        } catch (const std::runtime_error &) {
        }
        EXPECT_TRUE(store->isInWriteTxn());
    });
    EXPECT_TRUE(store->userBySupabaseId(QStringLiteral("outer")));
    EXPECT_FALSE(store->userBySupabaseId(QStringLiteral("inner")));
    // The key the rolled-back part had taken is free again.
    EXPECT_EQ(store->writeTxn([&] { return store->put(std::make_shared<User>(QStringLiteral("x"))); }), 2);
}

// Three records cover the cases: a leaves the optional fields unset, b sets them to false, zero or
// empty text, and c to true or large values. A store that mixed up NULL and zero would make a and
// b look alike.
TEST_F(StoreTest, AbsentStaysApartFromEveryValue)
{
    auto a = std::make_shared<PathItem>();
    auto b = std::make_shared<PathItem>(true, true);
    b->isOngoing = false;
    b->progress = 0.0;
    b->sizeInt = 0;
    b->name = QString(""); // empty text, not absent
    b->isFavorite = true;
    b->lastUpdatedAt = Timestamp::fromMicrosecondsSinceEpoch(1);
    auto c = std::make_shared<PathItem>();
    c->isOngoing = true;
    c->progress = 0.25;
    c->sizeInt = std::numeric_limits<qint64>::max();
    store->writeTxn([&] { store->putAll(QList<std::shared_ptr<PathItem>>{a, b, c}); });

    const auto ra = store->get<PathItem>(a->id);
    const auto rb = store->get<PathItem>(b->id);
    const auto rc = store->get<PathItem>(c->id);
    // On these optional fields EXPECT_FALSE asks whether a value is present. The comparisons for
    // rb below need a value that is there and equals false or zero, so they fail on an absent one.
    EXPECT_FALSE(ra->isOngoing);
    EXPECT_FALSE(ra->progress);
    EXPECT_FALSE(ra->sizeInt);
    EXPECT_FALSE(ra->name);
    EXPECT_EQ(rb->isOngoing, false);
    EXPECT_EQ(rb->progress, 0.0);
    EXPECT_EQ(rb->sizeInt, 0);
    EXPECT_EQ(rb->name, QString(""));
    EXPECT_TRUE(rb->isFolder && rb->isSelected && rb->isFavorite);
    EXPECT_EQ(rb->lastUpdatedAt, b->lastUpdatedAt);
    EXPECT_EQ(rc->isOngoing, true);
    EXPECT_EQ(rc->progress, 0.25);
    EXPECT_EQ(rc->sizeInt, std::numeric_limits<qint64>::max());
    EXPECT_EQ(ra->lastUpdatedAt, a->lastUpdatedAt);
    // Asks SQLite itself, so that a mistake made the same way in writing and reading cannot cancel
    // out. quote() prints NULL for an absent value and 0.0 for a stored real zero.
    EXPECT_EQ(raw("SELECT quote(isOngoing) || '/' || quote(progress) FROM PathItem ORDER BY id"),
              QStringList({"NULL/NULL", "0/0.0", "1/0.25"}));
}

// Sets a mix of stored properties and live ones. The live fields online, states and tsRunning
// describe the moment, so after a read they hold their starting values although they were set
// before the put.
TEST_F(StoreTest, EveryServerPropertySurvivesAndLiveFieldsStartAfresh)
{
    auto server = std::make_shared<Server>();
    server->autoBoot = QStringLiteral("07:00");
    server->wwan0Mac = QStringLiteral("aa:bb");
    server->name = QStringLiteral("nas");
    // Larger than 32 bits can hold, so a narrowing on the way to the column or back would show.
    server->storageCapacity = 4'000'000'000'000;
    server->upTime = 12.5;
    server->firstRegisterDate = Timestamp::fromMicrosecondsSinceEpoch(1'700'000'000'123'456);
    server->portalHttpToken = QStringLiteral("tok");
    server->online = true;
    server->states.insert(ServerState::lan);
    server->tsRunning = true;
    stored(server);

    const auto read = store->serverById(server->id);
    ASSERT_TRUE(read);
    // The store hands out no shared instance, so a change to one object does not show up in
    // another one read earlier.
    EXPECT_NE(read.get(), server.get()); // a new object each time
    EXPECT_EQ(read->autoBoot, server->autoBoot);
    EXPECT_EQ(read->wwan0Mac, server->wwan0Mac);
    EXPECT_EQ(read->storageCapacity, server->storageCapacity);
    EXPECT_EQ(read->upTime, 12.5);
    EXPECT_EQ(read->firstRegisterDate, server->firstRegisterDate);
    EXPECT_EQ(read->portalHttpToken, QStringLiteral("tok"));
    // Never set above, so it must come back absent.
    EXPECT_FALSE(read->totalUpTime);
    EXPECT_FALSE(read->online);
    EXPECT_TRUE(read->states.empty());
    EXPECT_FALSE(read->tsRunning);
}

// The properties of each table must stand in order of character code, with id in front of them. A
// new property therefore belongs at its sorted place, and the counts below have to grow with it.
TEST_F(StoreTest, ColumnsFollowTheSchemaOrder)
{
    const QStringList serverColumns = raw("SELECT name FROM pragma_table_info('Server')");
    // 48 columns are the id and 47 properties.
    ASSERT_EQ(serverColumns.size(), 48);
    EXPECT_EQ(serverColumns.first(), QStringLiteral("id"));
    // The id is left out of the comparison because it comes first whatever its name; autoBoot, for
    // one, would sort before it.
    QStringList properties = serverColumns.mid(1);
    QStringList sorted = properties;
    std::sort(sorted.begin(), sorted.end()); // by character codes: capitals first
    EXPECT_EQ(properties, sorted);
    EXPECT_TRUE(properties.indexOf("bleMAC") < properties.indexOf("bluetoothCounterpart"));

    for (const char *collection : {"User", "LocalAcct", "NotificationState", "PathItem", "LocalPath", "Msg"}) {
        const QStringList columns = raw(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(collection)).mid(1);
        QStringList ordered = columns;
        std::sort(ordered.begin(), ordered.end());
        EXPECT_EQ(columns, ordered) << collection;
    }
    // 17 columns here are the id and 16 properties.
    EXPECT_EQ(raw("SELECT name FROM pragma_table_info('NotificationState')").size(), 17);
    EXPECT_EQ(raw("SELECT name FROM pragma_table_info('PathItem')").size(), 17);
}

// Enums are stored by name, so a file can hold a text that no value has. Such a row must still
// load instead of failing.
TEST_F(StoreTest, StoredEnumTextsThatNameNoValue)
{
    auto acct = std::make_shared<LocalAcct>();
    acct->role = LocalRole::user;
    auto note = std::make_shared<NotificationState>();
    note->event = NotiEvent::localLog;
    note->actionedAs = ActionedAs::reject;
    stored(acct);
    stored(note);
    EXPECT_EQ(raw("SELECT role FROM LocalAcct"), QStringList{"user"});
    // The two columns are joined without a separator: localLog followed by reject.
    EXPECT_EQ(raw("SELECT event || actionedAs FROM NotificationState"), QStringList{"localLogreject"});
    EXPECT_EQ(store->get<LocalAcct>(acct->id)->role, LocalRole::user);

    // Written past the store, since its own interface cannot produce these texts. One has a zero
    // for the letter o and the other a capital A; names must match exactly.
    raw("UPDATE LocalAcct SET role = 'owner'");
    raw("UPDATE NotificationState SET event = 'newUserAppr0ved', actionedAs = 'Approve'");
    // The role still reads as a value, admin, while the two optional fields below read as absent.
    EXPECT_EQ(store->get<LocalAcct>(acct->id)->role, LocalRole::admin);
    const auto read = store->get<NotificationState>(note->id);
    EXPECT_FALSE(read->event);
    EXPECT_FALSE(read->actionedAs);
}

// Writes a time under one zone and reads it under another. The instant must stay the same to the
// microsecond while the wall clock shown changes with the zone.
TEST_F(StoreTest, DateTimesAreInstantsReadBackInTheLocalZone)
{
    const QByteArray oldZone = qgetenv("TZ");
    qputenv("TZ", "Asia/Tokyo");
    // The C library keeps the zone it has read, so tzset() must follow each change of TZ.
    tzset();
    const QDateTime wall(QDate(2024, 7, 1), QTime(9, 0, 0, 123), Qt::LocalTime);
    const qint64 wallMs = wall.toMSecsSinceEpoch();
    // QDateTime stops at milliseconds. The 456 microseconds are added to its 123 milliseconds,
    // which makes the fraction 123456.
    const Timestamp written = Timestamp::fromDateTime(wall).addMicroseconds(456);
    auto user = std::make_shared<User>(QStringLiteral("tz"));
    user->createAt = written;
    stored(user);
    // Reopened so that the value comes from the file and not from anything the first store might
    // still hold.
    reopen();

    qputenv("TZ", "America/New_York");
    tzset();
    const auto read = store->userById(user->id);
    const QDateTime local = read->createAt->toLocalDateTime();
    EXPECT_EQ(read->createAt->microsecondsSinceEpoch(), written.microsecondsSinceEpoch());
    EXPECT_EQ(read->createAt->microsecondsSinceEpoch() % 1000000, 123456);
    EXPECT_EQ(local.toMSecsSinceEpoch(), wallMs);
    EXPECT_EQ(local.offsetFromUtc(), -4 * 3600); // New York summer time
    // 09:00 in Tokyo is 00:00 UTC, and four hours earlier in New York is 20:00 on the day before.
    EXPECT_EQ(local.time(), QTime(20, 0, 0, 123));
    EXPECT_EQ(local.date(), QDate(2024, 6, 30));
    EXPECT_EQ(read->createAt->toIsoString(), QStringLiteral("2024-06-30T20:00:00.123456-04:00"));

    qputenv("TZ", oldZone);
    // qgetenv gives an empty array for an unset variable, so an empty old value is restored by
    // removing TZ.
    if (oldZone.isEmpty())
        qunsetenv("TZ");
    tzset();
}

// One data set serves all the finders: two users with the same supabaseId, one without
// notifications, a dismissed note, a note without a date, and two servers with their own files.
TEST_F(StoreTest, Queries)
{
    auto alice = std::make_shared<User>(QStringLiteral("alice"));
    auto twin = std::make_shared<User>(QStringLiteral("alice"));
    auto bob = std::make_shared<User>(QStringLiteral("bob"));
    // Makes one unsaved notification; without a creation text its createdAt stays absent.
    auto noteAt = [](qint64 idInSupabase, std::optional<const char *> created, bool dismissed = false) {
        auto n = std::make_shared<NotificationState>();
        n->idInSupabase = idInSupabase;
        if (created)
            n->createdAt = Timestamp::parseIso(QLatin1String(*created));
        n->isDismissed = dismissed;
        return n;
    };
    alice->notifications.add(noteAt(1, "2024-01-01T00:00:00Z"));
    alice->notifications.add(noteAt(2, "2024-03-01T00:00:00Z"));
    alice->notifications.add(noteAt(3, std::nullopt));
    // One microsecond past midnight, a fraction finer than milliseconds that parsing has to
    // accept.
    alice->notifications.add(noteAt(4, "2024-02-01T00:00:00.000001Z"));
    alice->notifications.add(noteAt(5, "2024-04-01T00:00:00Z", true));
    bob->notifications.add(noteAt(6, "2024-05-01T00:00:00Z"));
    auto nas = std::make_shared<Server>();
    nas->supabaseId = QStringLiteral("srv-1");
    auto other = std::make_shared<Server>();
    for (int i = 0; i < 3; ++i) {
        auto item = std::make_shared<PathItem>();
        item->path = QStringLiteral("/f%1").arg(i);
        nas->files.add(item);
    }
    other->files.add(std::make_shared<PathItem>());
    store->writeTxn([&] {
        store->put(alice);
        store->put(twin);
        store->put(bob);
        store->put(nas);
        store->put(other);
    });

    // Twin has the same supabaseId, yet alice is found: she was put first and has the lower key.
    EXPECT_EQ(store->userBySupabaseId(QStringLiteral("alice"))->id, alice->id);
    EXPECT_FALSE(store->userBySupabaseId(QStringLiteral("carol")));
    // The text is passed as a bound value and not as part of the SQL, so its quote and OR match
    // nothing.
    EXPECT_FALSE(store->userBySupabaseId(QStringLiteral("' OR 1=1 --")));
    EXPECT_EQ(store->serverBySupabaseId(QStringLiteral("srv-1"))->id, nas->id);
    EXPECT_FALSE(store->serverById(12345));

    QList<qint64> listed;
    for (const auto &n : store->notificationsOfUser(alice->id))
        listed << *n->idInSupabase;
    // March, February and January give 2, 4, 1, and the undated 3 follows. Note 5 is the newest of
    // alice's but dismissed, and 6 belongs to bob.
    EXPECT_EQ(listed, (QList<qint64>{2, 4, 1, 3})); // newest first, none last, dismissed left out
    EXPECT_TRUE(store->notificationsOfUser(twin->id).isEmpty());
    // The existence check covers more than the list does: it finds dismissed notes and those of
    // other users.
    EXPECT_TRUE(store->hasNotificationWithIdInSupabase(5));
    EXPECT_TRUE(store->hasNotificationWithIdInSupabase(6));
    EXPECT_FALSE(store->hasNotificationWithIdInSupabase(7));

    QStringList paths;
    for (const auto &item : store->pathItemsOfServer(nas->id))
        paths << *item->path;
    // Files come back in the order in which they were added to the link.
    EXPECT_EQ(paths, QStringList({"/f0", "/f1", "/f2"}));
    EXPECT_EQ(store->pathItemsOfServer(other->id).size(), 1);
}

// Several records may share a path or hash, so the indexes serve lookups and must not reject
// duplicates.
TEST_F(StoreTest, IndexesAreNotUnique)
{
    auto a = std::make_shared<PathItem>();
    auto b = std::make_shared<PathItem>();
    a->path = b->path = QStringLiteral("/music/a.mp3");
    auto c = std::make_shared<PathItem>();
    c->path = QStringLiteral("/Music/a.mp3");
    store->writeTxn([&] { store->putAll(QList<std::shared_ptr<PathItem>>{a, b, c}); });
    EXPECT_EQ(store->count<PathItem>(), 3);
    // Two of the three rows match, because the path comparison tells /Music from /music.
    EXPECT_EQ(raw("SELECT COUNT(*) FROM PathItem WHERE path = '/music/a.mp3'"), QStringList{"2"});

    auto p1 = std::make_shared<LocalPath>(QStringLiteral("/x"));
    auto p2 = std::make_shared<LocalPath>(QStringLiteral("/x"));
    p1->hash = p2->hash = QStringLiteral("abc");
    store->writeTxn([&] { store->putAll(QList<std::shared_ptr<LocalPath>>{p1, p2}); });
    EXPECT_EQ(store->count<LocalPath>(), 2);

    // The 0 after the colon is SQLite's flag for an index that is not unique.
    EXPECT_EQ(raw("SELECT name || ':' || \"unique\" FROM pragma_index_list('PathItem')"), QStringList{"PathItem_path:0"});
    QStringList localPathIndexes = raw("SELECT name || ':' || \"unique\" FROM pragma_index_list('LocalPath')");
    // Sorted because the order in which SQLite lists the indexes is not what is being tested.
    localPathIndexes.sort();
    EXPECT_EQ(localPathIndexes, QStringList({"LocalPath_hash:0", "LocalPath_path:0"}));
    // No index by this name exists, so a lookup of users by supabaseId must not count on one.
    EXPECT_TRUE(raw("SELECT sql FROM sqlite_master WHERE name = 'User_supabaseId'").isEmpty());
}

TEST_F(StoreTest, MsgAndLocalPathRoundTrip)
{
    auto msg = std::make_shared<Msg>();
    msg->path = QStringLiteral("/m");
    auto path = std::make_shared<LocalPath>(QStringLiteral("/p"));
    path->lastModAt = Timestamp::fromMicrosecondsSinceEpoch(42);
    path->sizeInt = 3;
    path->backedOnServerId = QStringLiteral("srv");
    stored(msg);
    stored(path);
    EXPECT_EQ(store->get<Msg>(msg->id)->path, QStringLiteral("/m"));
    const auto read = store->get<LocalPath>(path->id);
    EXPECT_EQ(read->path, QStringLiteral("/p"));
    EXPECT_EQ(read->lastModAt, path->lastModAt);
    EXPECT_EQ(read->backedOnServerId, path->backedOnServerId);
    EXPECT_FALSE(read->hash);
}

// Secret properties are stored encrypted, each value bound to its own property. A wrong key and a
// missing key differ: with the wrong one a secret reads as absent, with none the read of a record
// holding a secret throws.
TEST_F(StoreTest, SecretsAreEncryptedAtRest)
{
    auto acct = std::make_shared<LocalAcct>();
    acct->password = QStringLiteral("hunter2-secret");
    acct->username = QStringLiteral("alice");
    auto server = std::make_shared<Server>();
    server->portalPwd = QStringLiteral("portal-secret");
    server->portalHttpToken = QStringLiteral("token-secret");
    acct->server.set(server);
    stored(acct);

    EXPECT_EQ(raw("SELECT typeof(password) FROM LocalAcct"), QStringList{"blob"});
    EXPECT_EQ(raw("SELECT COUNT(*) FROM LocalAcct WHERE instr(password, 'hunter2') > 0"), QStringList{"0"});
    EXPECT_EQ(raw("SELECT COUNT(*) FROM Server WHERE instr(portalPwd, 'portal') + instr(portalHttpToken, 'token') > 0"),
              QStringList{"0"});
    // The same value encrypts differently each time.
    auto again = std::make_shared<LocalAcct>();
    again->password = acct->password;
    stored(again);
    // Equal passwords must not be recognizable as equal in the file, so two accounts with the same
    // one give two distinct values.
    EXPECT_EQ(raw("SELECT COUNT(DISTINCT password) FROM LocalAcct"), QStringList{"2"});

    auto read = store->get<LocalAcct>(acct->id);
    EXPECT_EQ(read->password, QStringLiteral("hunter2-secret"));
    EXPECT_EQ(store->load(read->server)->portalHttpToken, QStringLiteral("token-secret"));

    // A column moved to another property does not open there.
    raw("UPDATE Server SET portalPwd = portalHttpToken");
    EXPECT_FALSE(store->serverById(server->id)->portalPwd);

    // With another device's key the secrets read as absent; everything else is there.
    reopen(QByteArray(32, '\x01'));
    read = store->get<LocalAcct>(acct->id);
    EXPECT_FALSE(read->password);
    EXPECT_EQ(read->username, QStringLiteral("alice"));

    // Without a key, secrets can be neither written nor read; other records still work.
    reopen(std::nullopt);
    EXPECT_THROW(store->get<LocalAcct>(acct->id), StateError);
    // The copy starts from an account read with the wrong key, so it has no password until the
    // next line gives it one.
    auto withSecret = std::make_shared<LocalAcct>(*read);
    withSecret->password = QStringLiteral("new");
    EXPECT_THROW(stored(withSecret), StateError);
    EXPECT_NO_THROW(stored(std::make_shared<User>(QStringLiteral("plain"))));
    auto noSecret = std::make_shared<LocalAcct>();
    // A key is needed only once there is a secret to seal, so an account without a password can be
    // stored.
    EXPECT_NO_THROW(stored(noSecret));
}

// Opening an older file adds the missing columns and tables and raises its version without
// touching existing rows. A newer file is used as it is.
TEST_F(StoreTest, SchemaVersionAndAdditiveMigration)
{
    EXPECT_EQ(store->storedSchemaVersion(), LocalStore::schemaVersion);
    auto user = stored(std::make_shared<User>(QStringLiteral("keep-me")));
    // Closed first, so that the plain SQLite connection below has the file to itself.
    store.reset();

    // A file from an older layout: a column and a link table missing.
    {
        sqlite3 *db = nullptr;
        sqlite3_open(QFile::encodeName(QDir(dir.path()).filePath(LocalStore::fileName())).constData(), &db);
        // Takes away one column and one link table and sets the version back to 0, as a file from
        // before those additions would look.
        for (const char *sql : {"ALTER TABLE \"User\" DROP COLUMN \"email\"", "DROP TABLE \"link_Server_files\"",
                                "PRAGMA user_version = 0"})
            ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    reopen();
    EXPECT_EQ(store->storedSchemaVersion(), LocalStore::schemaVersion);
    auto read = store->userById(user->id);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->supabaseId, QStringLiteral("keep-me"));
    // The added column is NULL for old rows, so the email reads as absent.
    EXPECT_FALSE(read->email);
    read->email = QStringLiteral("e@x");
    auto server = std::make_shared<Server>();
    server->files.add(std::make_shared<PathItem>());
    // Writes to both restored places: the email column and the link table for files.
    store->writeTxn([&] {
        store->put(read);
        store->put(server);
    });
    EXPECT_EQ(store->userById(user->id)->email, QStringLiteral("e@x"));
    EXPECT_EQ(store->pathItemsOfServer(server->id).size(), 1);

    // A file from a newer release opens as it is, its version left alone.
    raw("PRAGMA user_version = 7");
    reopen();
    EXPECT_EQ(store->storedSchemaVersion(), 7);
    EXPECT_TRUE(store->userById(user->id));
    EXPECT_EQ(store->integrityCheck(), QStringLiteral("ok"));
}

// Tells the failures apart: no folder is a StoreError, a key of the wrong length an ArgumentError,
// and a file that is not a database is no failure at all.
TEST_F(StoreTest, OpenFailures)
{
    EXPECT_THROW(LocalStore::open(QString()), StoreError);
    QTemporaryDir other;
    QFile junk(QDir(other.path()).filePath(LocalStore::fileName()));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // 4096 bytes of x cannot start with the header that an SQLite file needs.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    // Not a store: moved aside, never deleted, and a fresh store starts.
    auto fresh = LocalStore::open(other.path());
    EXPECT_EQ(fresh->integrityCheck(), QStringLiteral("ok"));
    const QStringList aside = QDir(other.path()).entryList({LocalStore::fileName() + QStringLiteral(".unreadable-*")}, QDir::Files);
    // Exactly one file is set aside, and its bytes are compared below to show that it was moved
    // whole.
    ASSERT_EQ(aside.size(), 1);
    QFile kept(QDir(other.path()).filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray(4096, 'x'));
    EXPECT_THROW(LocalStore::open(QDir(other.path()).filePath("sub"), QByteArray(16, 'k')), ArgumentError);
}

TEST_F(StoreTest, UsesWriteAheadLogging)
{
    EXPECT_EQ(raw("PRAGMA journal_mode"), QStringList{"wal"});
    stored(std::make_shared<User>(QStringLiteral("w")));
    // SQLite normally deletes the -wal file when the last connection closes, so this must be
    // checked after a write and while the store is still open.
    EXPECT_TRUE(QFile::exists(store->filePath() + QStringLiteral("-wal")));
}
