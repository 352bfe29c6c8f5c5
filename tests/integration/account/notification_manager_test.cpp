/*
 * Follows notifications from the backend's table into the local store and the manager's published
 * list. The fixture signs in and stores a user; firing the loaded event then makes the manager
 * fetch that user's pending rows, store them, publish its list and acknowledge them with a PATCH.
 * All this runs in the background, so the tests poll with waitUntil and read the result from three
 * sides: the manager's state, the local store and the backend's rows. A manager has to exist
 * before the event is fired.
 */
#include "account_fixture.h"

#include "backend/backend.h"
#include "backend/backend_store.h"
#include "models/db_notification_manager.h"
#include "services/local_db/local_store.h"
#include "services/local_db/notification_state.h"
#include "services/local_db/user.h"
#include "utilities/async.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include "fixtures/test_namespaces.h"

using namespace std::chrono_literals;

class NotificationManagerTest : public AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        signInDemo();
        user = std::make_shared<User>(QString::fromLatin1(demoId));
        // The user is stored before any notification arrives, because each record links to its
        // user and is later resolved through the store.
        localStore->writeTxn([&] { localStore->put(user); });
    }

    // What the user manager announces once the profile is merged.
    void announce() { eventBus->fire(UserLoadedFromSupabaseEvent{user}); }

    // Sorted by id, so the last of the rows is the one inserted latest.
    QList<QVariantMap> pendingRowsOfDemo()
    {
        return backendRows(QStringLiteral("SELECT * FROM notification WHERE to_id = ? AND acked IS NULL ORDER BY id"),
                           {QString::fromLatin1(demoId)});
    }
    // Asks for the time of acknowledgement as well, so a row that was merely flagged does not
    // count.
    int ackedRowsOfDemo()
    {
        return backendRows(QStringLiteral("SELECT id FROM notification WHERE to_id = ? AND acked = 1 AND ack_at IS NOT NULL"),
                           {QString::fromLatin1(demoId)})
            .size();
    }
    qint64 insertRow(const QJsonObject &payload, const QString &createdAt = QStringLiteral("2025-06-05T10:00:00.000000+00:00"))
    {
        return insertRawRow(QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)), createdAt);
    }
    // Takes the payload as plain text and writes it past the service, so even broken JSON gets
    // into the table. The row comes from another user and starts unacknowledged.
    qint64 insertRawRow(const QString &payload, const QString &createdAt = QStringLiteral("2025-06-05T10:00:00.000000+00:00"))
    {
        backendRows(QStringLiteral("INSERT INTO notification(created_at, from_id, to_id, payload) VALUES (?, ?, ?, ?)"),
                    {createdAt, QStringLiteral("0b6f1d3e-2a4c-4f7e-9d1b-000000000011"), QString::fromLatin1(demoId), payload});
        return devstack().backend().store().lastInsertRowId();
    }

    std::shared_ptr<User> user;
};

TEST_F(NotificationManagerTest, FetchedNotificationsAreStoredOnceAcknowledgedAndPublished)
{
    const auto pending = pendingRowsOfDemo();
    ASSERT_EQ(pending.size(), 2);
    // Dereferencing the holder creates the manager, which has to listen before announce fires the
    // event.
    DbNotificationManager &manager = *dbNotificationManager;
    EXPECT_TRUE(manager.state().isEmpty());
    QSignalSpy changes(&manager, &DbNotificationManager::stateChanged);

    announce();
    ASSERT_TRUE(waitUntil([&] { return manager.state().size() == 2; }));
    EXPECT_EQ(manager.user(), user);
    // At least 1 for the local list plus 2 for the records.
    EXPECT_GE(changes.count(), 3); // the local list first, then after each new record

    // Newest first, each with the row's facts and the payload's own text.
    const auto newest = manager.state().at(0);
    EXPECT_EQ(newest->event, NotiEvent::inviteToNewUser);
    // The manager lists newest first while the rows are sorted by rising id, so its entry 0 is row
    // 1.
    EXPECT_EQ(newest->idInSupabase, pending.at(1).value("id").toLongLong());
    EXPECT_EQ(newest->fromId, "5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a02");
    EXPECT_EQ(newest->to, demoId);
    EXPECT_EQ(newest->fromName, "other");
    EXPECT_EQ(newest->fromEmail, "other@varnok.test");
    EXPECT_EQ(newest->payload, "other invites you to varnok-home.");
    EXPECT_EQ(newest->createdAt, Timestamp::parseIso(QStringLiteral("2025-06-02T19:40:00Z")));
    EXPECT_TRUE(newest->receivedAt.has_value());
    EXPECT_FALSE(newest->isDismissed);
    const auto older = manager.state().at(1);
    EXPECT_EQ(older->event, NotiEvent::newAccountReady);
    EXPECT_EQ(older->payload, "Your account \"guest\" on varnok-studio is ready.");
    // The link in each record must lead to the stored user, not just carry a matching text.
    for (const auto &n : manager.state())
        EXPECT_EQ(localStore->load(n->user)->id, user->id);

    // Acknowledged on the backend; other rows untouched.
    EXPECT_TRUE(waitUntil([&] { return pendingRowsOfDemo().isEmpty(); }));
    EXPECT_EQ(ackedRowsOfDemo(), 3); // with the one acknowledged long ago
    EXPECT_EQ(backendRows(QStringLiteral("SELECT id FROM notification WHERE acked IS NULL")).size(), 2); // sent by demo, and other's
}

TEST_F(NotificationManagerTest, ARowFetchedTwiceIsStoredOnce)
{
    DbNotificationManager &manager = *dbNotificationManager;
    // The acknowledgement gets lost: the same rows come again.
    addFault("/rest/v1/notification", "PATCH", 503);
    announce();
    ASSERT_TRUE(waitUntil([&] { return manager.state().size() == 2; }));
    EXPECT_TRUE(waitForLogLine("err on acknowledging notifications"));
    // Storing does not wait for the acknowledgement: both records are published while the backend
    // still holds both rows as pending.
    EXPECT_EQ(pendingRowsOfDemo().size(), 2);

    // Taken after the first round has logged its failure, so none of that round's attempts are
    // counted in the second.
    const qint64 mark = requestMark();
    announce();
    // An acknowledgement is tried 8 times before it is given up. By then the second round has
    // fetched the same two rows again, so the counts below would show any duplicate.
    EXPECT_TRUE(waitUntil([&] { return requestCount("PATCH", "/rest/v1/notification", mark) == 8; }));
    EXPECT_EQ(localStore->count<NotificationState>(), 2);
    EXPECT_EQ(manager.state().size(), 2);

    // The acknowledgement goes through at last; nothing new is stored.
    devstack().faults().clear();
    announce();
    EXPECT_TRUE(waitUntil([&] { return pendingRowsOfDemo().isEmpty(); }));
    EXPECT_EQ(localStore->count<NotificationState>(), 2);

    // A dismissed record stays stored but is never published.
    auto dismissed = localStore->notificationsOfUser(user->id).first();
    dismissed->isDismissed = true;
    localStore->writeTxn([&] { localStore->put(dismissed); });
    announce();
    // The state goes from two records to one, although the store still holds both.
    EXPECT_TRUE(waitUntil([&] { return manager.state().size() == 1; }));
    EXPECT_NE(manager.state().first()->id, dismissed->id);
}

TEST_F(NotificationManagerTest, ARowThatCannotBeReadIsSkippedAndTheOthersGoOn)
{
    struct Case {
        const char *name;
        QString payload;
    };
    auto text = [](const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); };
    // Each payload breaks one rule of a readable notification, from an unknown event name to an
    // inner payload of the wrong type.
    const std::vector<Case> cases = {
        {"unknown pair", text({{"cat", "server"}, {"event", "server-exploded"}, {"payload", "x"}})},
        {"category of another event", text({{"cat", "user"}, {"event", "new-user-approved"}, {"payload", "x"}})},
        {"no category", text({{"event", "new-account-ready"}, {"payload", "x"}})},
        {"unknown actionedAs", text({{"cat", "admin"}, {"event", "new-user-approved"}, {"actionedAs", "maybe"}})},
        {"payload not JSON", QStringLiteral("{\"cat\": \"admin\", ")},
        {"payload a list", QStringLiteral("[1, 2]")},
        {"inner payload not a text", text({{"cat", "admin"}, {"event", "new-user-approved"}, {"payload", QJsonObject{{"a", 1}}}})},
    };
    DbNotificationManager &manager = *dbNotificationManager;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Brings back the two good rows as pending, so with the broken one each round starts with
        // three.
        devstack().reset();
        insertRawRow(c.payload);
        // Counted before the event is fired, because earlier rounds logged the same text and a
        // plain wait for it would succeed at once.
        const int logged = countLogLines("err on a notification row, skipped");
        const qint64 mark = requestMark();
        announce();
        // A newer backend's row does not block the inbox: it is logged and left
        // unacknowledged; the good two are stored and acknowledged.
        EXPECT_TRUE(waitUntil([&] { return countLogLines("err on a notification row, skipped") > logged; }));
        // The two good rows are acknowledged together in one request. Three pending rows less
        // these two leave the broken one.
        EXPECT_TRUE(waitUntil([&] { return requestCount("PATCH", "/rest/v1/notification", mark) == 1; }));
        EXPECT_TRUE(waitUntil([&] { return pendingRowsOfDemo().size() == 1; }));
        EXPECT_EQ(localStore->count<NotificationState>(), 2);
        EXPECT_EQ(manager.state().size(), 2);
        // The next round gets the same backend rows again. Records left here would make them count
        // as already stored, and that round could no longer show that they were.
        localStore->writeTxn([&] {
            for (const auto &n : localStore->getAll<NotificationState>())
                localStore->deleteById<NotificationState>(n->id);
        });
    }
}

TEST_F(NotificationManagerTest, BackendFailuresStoreAndAcknowledgeNothing)
{
    DbNotificationManager &manager = *dbNotificationManager;
    // The last number is the GET requests expected. A fetch is tried up to 8 times, so 8 stands
    // for giving up and a smaller number for a round that recovers: with a single 500, request one
    // fails and request two brings the rows.
    struct Case {
        const char *name;
        std::function<void()> fault;
        int selects;
    };
    const std::vector<Case> cases = {
        {"5xx", [&] { addFault("/rest/v1/notification", "GET", 503); }, 8},
        {"time-outs", [&] { addDelay("/rest/v1/notification", "GET", 2000); }, 8},
        {"garbled answers", [&] { addMalformed("/rest/v1/notification", "GET"); }, 8},
        {"a 5xx, then the rows", [&] { addFault("/rest/v1/notification", "GET", 500, 1); }, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Also empties the request log and removes the faults of the round before, which is why
        // the counts below need no mark.
        devstack().reset();
        c.fault();
        const bool recovers = c.selects < 8;
        announce();
        if (recovers) {
            EXPECT_TRUE(waitUntil([&] { return manager.state().size() == 2; }));
            EXPECT_TRUE(waitUntil([&] { return pendingRowsOfDemo().isEmpty(); }));
        } else {
            // The longer limit is for the time-outs: 8 attempts of 600 ms take 4.8 seconds before
            // the pauses between them.
            EXPECT_TRUE(waitUntil([&] { return requestCount("GET", "/rest/v1/notification") == c.selects; }, 20s));
            EXPECT_TRUE(waitForLogLine("err on fetch notification"));
            EXPECT_EQ(localStore->count<NotificationState>(), 0);
            EXPECT_EQ(pendingRowsOfDemo().size(), 2);
        }
        // Looked at once more at the end, so that a request sent after the expected number would
        // show.
        EXPECT_EQ(requestCount("GET", "/rest/v1/notification"), c.selects);
        localStore->writeTxn([&] {
            for (const auto &n : localStore->getAll<NotificationState>())
                localStore->deleteById<NotificationState>(n->id);
        });
    }

    devstack().faults().clear();
    // The manager is destroyed and made again along with the client, so the reference taken at the
    // top must not be used from here on. The checks below read the log and the store instead.
    restartClient(deadBackendUrl());
    const int logged = countLogLines("err on fetch notification");
    announce();
    EXPECT_TRUE(waitUntil([&] { return countLogLines("err on fetch notification") > logged; }, 20s));
    EXPECT_EQ(localStore->count<NotificationState>(), 0);
}

TEST_F(NotificationManagerTest, AManagerDestroyedMidFetchStoresNothing)
{
    // Held for less than the 600 ms limit, so the answer really arrives, but after the manager is
    // gone.
    addDelay("/rest/v1/notification", "GET", 300, 1);
    (void)*dbNotificationManager;
    announce();
    // Waits until the request has reached the backend; destroying the manager earlier would test a
    // fetch that had not begun.
    EXPECT_TRUE(waitUntil([&] { return requestCount("GET", "/rest/v1/notification") == 1; }));
    dbNotificationManager.resetForTests();
    // Twice the delay, so that a late answer has had time to do harm before the store is checked.
    spinFor(600ms);
    EXPECT_EQ(localStore->count<NotificationState>(), 0);
    EXPECT_EQ(pendingRowsOfDemo().size(), 2);

    // Events fired before a manager exists are lost; a new one starts empty.
    DbNotificationManager &again = *dbNotificationManager;
    EXPECT_TRUE(again.state().isEmpty());
    // The manager learns its user from the event, so it has none until the next announcement.
    EXPECT_EQ(again.user(), nullptr);
    announce();
    EXPECT_TRUE(waitUntil([&] { return again.state().size() == 2; }));
}
