#include "store_fixture.h"

#include "utilities/errors.h"
#include "fixtures/test_namespaces.h"

namespace {
template <typename T>
QList<qint64> keysOf(const QList<std::shared_ptr<T>> &records)
{
    QList<qint64> keys;
    for (const auto &r : records)
        keys << r->id;
    return keys;
}
} // namespace

TEST_F(StoreTest, PuttingAUserStoresItsNewAccountsAndTheirNewServers)
{
    // How a new account row from the backend is stored: one put of the user.
    auto user = stored(std::make_shared<User>(QStringLiteral("u")));
    auto server = std::make_shared<Server>();
    server->supabaseId = QStringLiteral("srv");
    auto acct = std::make_shared<LocalAcct>();
    acct->username = QStringLiteral("alice");
    acct->password = QStringLiteral("pw");
    acct->role = LocalRole::admin;
    acct->server.set(server);
    user->localAccts.add(acct);
    store->writeTxn([&] { store->put(user); });
    EXPECT_GT(acct->id, 0);
    EXPECT_GT(server->id, 0);
    EXPECT_FALSE(user->localAccts.isChanged());

    auto read = store->userById(user->id);
    EXPECT_FALSE(read->localAccts.isLoaded());
    EXPECT_TRUE(read->localAccts.isEmpty()); // nothing before load
    const auto accts = store->load(read->localAccts);
    ASSERT_EQ(accts.size(), 1);
    EXPECT_EQ(accts[0]->username, QStringLiteral("alice"));
    EXPECT_EQ(accts[0]->password, QStringLiteral("pw"));
    const auto readServer = store->load(accts[0]->server);
    ASSERT_TRUE(readServer);
    EXPECT_EQ(readServer->supabaseId, QStringLiteral("srv"));
    // Both reverse links answer.
    EXPECT_EQ(store->load(readServer->localAcct)->id, acct->id);
    EXPECT_EQ(store->load(accts[0]->user)->id, user->id);
}

TEST_F(StoreTest, ReverseLinksAreSeenFromBothSides)
{
    auto nas = stored(std::make_shared<Server>());
    auto other = stored(std::make_shared<Server>());

    // Setting the reverse side and storing the item puts it in the server's files.
    auto item = std::make_shared<PathItem>();
    item->server.set(nas);
    stored(item);
    EXPECT_EQ(keysOf(store->load(store->serverById(nas->id)->files)), QList<qint64>{item->id});
    EXPECT_EQ(keysOf(store->pathItemsOfServer(nas->id)), QList<qint64>{item->id});

    // Setting it again moves the item: a reverse single link holds one target.
    item->server.set(other);
    stored(item);
    EXPECT_TRUE(store->pathItemsOfServer(nas->id).isEmpty());
    EXPECT_EQ(store->load(store->get<PathItem>(item->id)->server)->id, other->id);

    // Adding on the forward side shows on the reverse side.
    auto second = std::make_shared<PathItem>();
    nas->files.add(second);
    stored(nas);
    EXPECT_EQ(store->load(store->get<PathItem>(second->id)->server)->id, nas->id);

    // An account whose server is set: the server's localAcct returns it.
    auto acct = std::make_shared<LocalAcct>();
    acct->server.set(nas);
    stored(acct);
    EXPECT_EQ(store->load(store->serverById(nas->id)->localAcct)->id, acct->id);
    EXPECT_FALSE(store->load(store->serverById(other->id)->localAcct));

    // The forward single link replaces its target; the old server no longer sees the account.
    acct->server.set(other);
    stored(acct);
    EXPECT_FALSE(store->load(store->serverById(nas->id)->localAcct));
    EXPECT_EQ(store->load(store->serverById(other->id)->localAcct)->id, acct->id);

    // A notification added to the user's link names the user, and the listing finds it.
    auto user = stored(std::make_shared<User>(QStringLiteral("u")));
    auto note = std::make_shared<NotificationState>();
    user->notifications.add(note);
    stored(user);
    EXPECT_EQ(store->load(store->get<NotificationState>(note->id)->user)->id, user->id);
    EXPECT_EQ(keysOf(store->notificationsOfUser(user->id)), QList<qint64>{note->id});

    // Setting the reverse side of a notification adds it to that user's link.
    auto note2 = std::make_shared<NotificationState>();
    note2->user.set(user);
    stored(note2);
    EXPECT_EQ(keysOf(store->load(store->userById(user->id)->notifications)), (QList<qint64>{note->id, note2->id}));
}

TEST_F(StoreTest, MultiLinkRemoveClearAndReset)
{
    auto user = std::make_shared<User>(QStringLiteral("u"));
    QList<std::shared_ptr<LocalAcct>> accts;
    for (int i = 0; i < 3; ++i) {
        accts << std::make_shared<LocalAcct>();
        user->localAccts.add(accts.last());
    }
    user->localAccts.add(accts[0]); // already there
    EXPECT_EQ(user->localAccts.size(), 3);
    stored(user);

    // Remove through a freshly read record: matched by key, not by object.
    auto read = store->userById(user->id);
    store->load(read->localAccts);
    EXPECT_TRUE(read->localAccts.remove(store->get<LocalAcct>(accts[1]->id)));
    stored(read);
    EXPECT_EQ(keysOf(store->load(store->userById(user->id)->localAccts)), (QList<qint64>{accts[0]->id, accts[2]->id}));
    EXPECT_EQ(store->count<LocalAcct>(), 3); // the record itself stays

    // Clear and save on the link alone.
    read = store->userById(user->id);
    store->load(read->localAccts);
    read->localAccts.clear();
    store->writeTxn([&] { store->save(read->localAccts); });
    EXPECT_TRUE(store->load(store->userById(user->id)->localAccts).isEmpty());

    // Reset stores exactly what is held, even when nothing was loaded.
    stored(user); // nothing changed since its put: no effect
    EXPECT_TRUE(store->load(store->userById(user->id)->localAccts).isEmpty());
    auto fresh = store->userById(user->id);
    fresh->localAccts.add(store->get<LocalAcct>(accts[2]->id));
    store->writeTxn([&] { store->reset(fresh->localAccts); });
    EXPECT_EQ(keysOf(store->load(store->userById(user->id)->localAccts)), QList<qint64>{accts[2]->id});
    auto emptied = store->userById(user->id);
    store->writeTxn([&] { store->reset(emptied->localAccts); });
    EXPECT_TRUE(store->load(store->userById(user->id)->localAccts).isEmpty());
}

TEST_F(StoreTest, LoadKeepsUnsavedChangesOnTop)
{
    auto user = std::make_shared<User>(QStringLiteral("u"));
    auto kept = std::make_shared<LocalAcct>();
    auto dropped = std::make_shared<LocalAcct>();
    user->localAccts.add(kept);
    user->localAccts.add(dropped);
    stored(user);

    auto read = store->userById(user->id);
    auto pending = std::make_shared<LocalAcct>();
    read->localAccts.add(pending);
    read->localAccts.remove(dropped);
    EXPECT_EQ(store->load(read->localAccts).size(), 2);
    EXPECT_TRUE(read->localAccts.contains(kept));
    EXPECT_TRUE(read->localAccts.contains(pending));
    EXPECT_FALSE(read->localAccts.contains(dropped));

    auto acct = store->get<LocalAcct>(kept->id);
    auto server = std::make_shared<Server>();
    acct->server.set(server);
    EXPECT_EQ(store->load(acct->server), server); // set, not yet saved
}

TEST_F(StoreTest, SingleLinkSetToNoneAndDeletedTargets)
{
    auto server = std::make_shared<Server>();
    auto acct = std::make_shared<LocalAcct>();
    acct->server.set(server);
    auto item = std::make_shared<PathItem>();
    server->files.add(item);
    stored(acct);
    ASSERT_GT(item->id, 0); // reached through acct -> server -> files

    auto read = store->get<LocalAcct>(acct->id);
    read->server.set(nullptr);
    stored(read);
    EXPECT_FALSE(store->load(store->get<LocalAcct>(acct->id)->server));

    // Deleting a record removes the edges to and from it on every side.
    acct->server.set(server);
    stored(acct);
    store->writeTxn([&] { EXPECT_TRUE(store->deleteById<Server>(server->id)); });
    EXPECT_FALSE(store->load(store->get<LocalAcct>(acct->id)->server));
    EXPECT_FALSE(store->load(store->get<PathItem>(item->id)->server));
    EXPECT_EQ(raw("SELECT (SELECT COUNT(*) FROM link_LocalAcct_server) + (SELECT COUNT(*) FROM link_Server_files)"),
              QStringList{"0"});
    store->writeTxn([&] { EXPECT_FALSE(store->deleteById<Server>(server->id)); });
}

TEST_F(StoreTest, LinksOfUnstoredRecords)
{
    auto user = std::make_shared<User>(QStringLiteral("u"));
    auto acct = std::make_shared<LocalAcct>();
    user->localAccts.add(acct);
    EXPECT_EQ(store->load(user->localAccts).size(), 1); // nothing stored to read: memory stays
    EXPECT_THROW(store->writeTxn([&] { store->save(user->localAccts); }), StateError);

    // A copy of a record has links of its own.
    stored(user);
    auto copy = std::make_shared<User>(*user);
    copy->localAccts.add(std::make_shared<LocalAcct>());
    EXPECT_EQ(user->localAccts.size(), 1);
    EXPECT_EQ(copy->localAccts.size(), 2);
    EXPECT_EQ(copy->localAccts.ownerId(), user->id);
}
