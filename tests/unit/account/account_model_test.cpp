/*
 * Exercises three account pieces: the mapping between a notification's pair of texts and its event
 * value, the choice of a root folder for a path, and the conversion of a database row into a local
 * notification. The conversion depends on the mapping's rule, since a pair that does not parse
 * leaves the record without an event. The root test needs global state, so its fixture opens a
 * local store in a temporary folder before the user manager is touched and resets both afterwards.
 * The other tests work on plain values and need no fixture.
 */
#include "fixtures/test_support.h"
#include "globals.h"
#include "models/db_notification_manager.h"
#include "models/db_user_manager.h"
#include "services/local_db/local_store.h"
#include "services/local_db/notification_state.h"
#include "services/local_db/user.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

TEST(NotiEventTest, ParseNeedsBothTextsOfOneValue)
{
    struct Case {
        const char *category;
        const char *event;
        // nullopt marks a pair that must not parse.
        std::optional<NotiEvent> expected;
    };
    const Case cases[] = {
        {"admin", "new-user-approved", NotiEvent::newUserApproved},
        {"admin", "new-user-rejected", NotiEvent::newUserRejected},
        {"admin", "invite-to-new-user", NotiEvent::inviteToNewUser},
        {"server", "new-user-apply", NotiEvent::newUserApply},
        {"server", "new-account-ready", NotiEvent::newAccountReady},
        {"server", "new-account-denied", NotiEvent::newAccountDenied},
        {"user", "invite-been-accepted", NotiEvent::inviteBeenAccepted},
        {"user", "invite-been-rejected", NotiEvent::inviteBeenRejected},
        {"user", "unbound-with-Host", NotiEvent::unboundWithHost},
        {"user", "local-notification-log", NotiEvent::localLog},
        // Each text alone matches nothing.
        {"user", "new-user-approved", std::nullopt},
        {"admin", "new-account-ready", std::nullopt},
        {"server", "unbound-with-Host", std::nullopt},
        // Exact texts only.
        {"user", "unbound-with-host", std::nullopt},
        {"Admin", "new-user-approved", std::nullopt},
        {"admin", " new-user-approved", std::nullopt},
        {"", "", std::nullopt},
        {"newUserApproved", "newUserApproved", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.category) + "/" + c.event);
        const auto parsed = NotiEvent::parse(QString::fromLatin1(c.category), QString::fromLatin1(c.event));
        // Presence is compared first: a pair that parses when it should not, or the reverse, fails
        // here, and the dereference below stays guarded.
        EXPECT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed && c.expected) {
            EXPECT_EQ(NotiEvent::Value(*parsed), NotiEvent::Value(*c.expected));
        }
    }
    // Both texts round-trip for every value.
    for (const NotiEvent value : enumValues<NotiEvent>())
        EXPECT_EQ(NotiEvent::Value(*NotiEvent::parse(value.category(), value.event())), NotiEvent::Value(value));
}

class UserManagerUnitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The store must be in place before a test first reaches for dbUserManager; the 32-byte
        // key is a fixed test value.
        localStore.set(LocalStore::open(dir.path(), QByteArray(32, '\x11')));
    }
    void TearDown() override
    {
        // The manager is reset before the store, the reverse of the order in which they come into
        // use.
        dbUserManager.resetForTests();
        localStore.resetForTests();
    }
    QTemporaryDir dir;
    // Built before SetUp and destroyed after TearDown, so both hooks run with the globals in
    // place; being declared after dir, it also goes before the folder is deleted.
    TestGlobals globals{TestGlobals::Options{false, {}}};
};

TEST_F(UserManagerUnitTest, UserPathRootPicksTheFirstMatchingRoot)
{
    DbUserManager &manager = *dbUserManager;
    EXPECT_EQ(manager.state(), nullptr); // no backend client, no signed-in user
    // Without a user even a path under the public root gets the fixed text; the same root is
    // recognised below once a user is set.
    EXPECT_EQ(manager.getUserPathRoot(QStringLiteral("/home/public/a")), "No root for null or empty path");

    manager.setState(std::make_shared<User>(QStringLiteral("5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01")));
    // The home folder is the user's id with its dashes removed. The dashed spelling is a different
    // folder, as a case below shows.
    const QString home = QStringLiteral("/home/5f0c6a2e8d4b4e219c7a3b1d2e4f6a01");
    // Paths in .backup and .trash also begin with the home folder, so the longer roots have to be
    // tried before it; otherwise home + "/.backup/2025/photo.jpg" would yield home. A path that
    // matches no root comes back whole, while an empty one gives the fixed text.
    const QPair<QString, QString> cases[] = {
        {"", "No root for null or empty path"},
        {"/home/public", "/home/public"},
        {"/home/public/films/a.mkv", "/home/public"},
        {home, home},
        {home + "/docs/x.txt", home},
        {home + "/.backup", home + "/.backup"},
        {home + "/.backup/2025/photo.jpg", home + "/.backup"},
        {home + "/.trash/old.txt", home + "/.trash"},
        {home + "/.trashcan", home + "/.trash"}, // a plain prefix test
        {"/home/5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01/x", "/home/5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01/x"},
        {"/home/someoneelse/x", "/home/someoneelse/x"},
        {"/mnt/usb/a", "/mnt/usb/a"},
        {"relative/path", "relative/path"},
    };
    for (const auto &[path, root] : cases)
        EXPECT_EQ(manager.getUserPathRoot(path), root) << path.toStdString();
}

namespace {

// Builds a database row around a payload. An object payload is serialised, because the column
// carries JSON as text; any other value goes in unchanged, which lets a test plant a broken one.
QJsonObject row(const QJsonValue &payload, QJsonObject overrides = {})
{
    QJsonObject r{{"id", 42},
                  {"from_id", "0b6f1d3e-2a4c-4f7e-9d1b-000000000012"},
                  {"to_id", "5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01"},
                  {"created_at", "2025-06-01T08:15:00+00:00"},
                  {"acked", QJsonValue::Null},
                  {"payload", payload.isObject() ? QString::fromUtf8(QJsonDocument(payload.toObject()).toJson()) : payload}};
    // insert() replaces the value of an existing key, so an override wins over the default.
    // Overriding with Null keeps the key, holding a null value.
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        r.insert(it.key(), it.value());
    return r;
}

} // namespace

TEST(NotificationRecordTest, ARowBecomesARecordWithTheRowsFactsOnTop)
{
    // Five facts here contradict the row on purpose: sender, recipient, id (7 against 42) and
    // creation date must come from the row's columns, and the category and event texts supply the
    // event. The remaining fields exist in the payload alone and must survive.
    const QJsonObject payload{{"cat", "admin"},
                              {"event", "new-user-approved"},
                              {"payload", "you are in"},
                              {"fromId", "someone-else"},
                              {"fromName", "varnok-studio"},
                              {"fromEmail", "studio@varnok.test"},
                              {"to", "not-me"},
                              {"idInSupabase", 7},
                              {"createdAt", "2020-01-01T00:00:00Z"},
                              {"actionedAt", "2025-06-01T09:00:00Z"},
                              {"actionedAs", "approve"}};
    const auto n = DbNotificationManager::getLocalNotificationFromSupabaseRecord(row(payload));
    EXPECT_EQ(n->event, NotiEvent::newUserApproved);
    EXPECT_EQ(n->fromId, "0b6f1d3e-2a4c-4f7e-9d1b-000000000012");
    EXPECT_EQ(n->to, "5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01");
    EXPECT_EQ(n->idInSupabase, 42);
    // The row writes +00:00 and this text writes Z; both name the same instant.
    EXPECT_EQ(n->createdAt, Timestamp::parseIso(QStringLiteral("2025-06-01T08:15:00Z")));
    EXPECT_EQ(n->payload, "you are in");
    EXPECT_EQ(n->fromName, "varnok-studio");
    EXPECT_EQ(n->fromEmail, "studio@varnok.test");
    EXPECT_EQ(n->actionedAt, Timestamp::parseIso(QStringLiteral("2025-06-01T09:00:00Z")));
    EXPECT_EQ(n->actionedAs, ActionedAs::approve);
    // Neither the row nor the payload carries a receipt time, so the conversion has to set it.
    EXPECT_TRUE(n->receivedAt.has_value());
    EXPECT_FALSE(n->isDismissed);
    // The local id is negative and so cannot be confused with the row's id 42, which is kept in
    // idInSupabase.
    EXPECT_LT(n->id, 0);

    // An unknown pair converts, without an event; the fetch rejects it.
    const auto unknown = DbNotificationManager::getLocalNotificationFromSupabaseRecord(
        row(QJsonObject{{"cat", "user"}, {"event", "new-user-approved"}}));
    EXPECT_FALSE(unknown->event.has_value());
    EXPECT_FALSE(unknown->payload.has_value());
}

TEST(NotificationRecordTest, RowsThatCannotBeRead)
{
    // The sound payload for cases that spoil a single column, so that the column alone accounts
    // for the refusal.
    const QJsonObject good{{"cat", "server"}, {"event", "new-account-ready"}, {"payload", "x"}};
    const QPair<const char *, QJsonObject> cases[] = {
        {"payload not JSON", row(QStringLiteral("{\"cat\":"))},
        {"payload a JSON list", row(QStringLiteral("[]"))},
        {"payload absent", row(good, {{"payload", QJsonValue::Null}})},
        {"payload a number", row(good, {{"payload", 5}})},
        {"inner payload an object", row(QJsonObject{{"cat", "server"}, {"event", "new-account-ready"}, {"payload", QJsonObject{}}})},
        {"actionedAs unknown", row(QJsonObject{{"cat", "server"}, {"event", "new-account-ready"}, {"actionedAs", "later"}})},
        {"inner date unreadable", row(QJsonObject{{"cat", "server"}, {"event", "new-account-ready"}, {"actionedAt", "soon"}})},
        {"id absent", row(good, {{"id", QJsonValue::Null}})},
        {"id a text", row(good, {{"id", "42"}})},
        {"id a fraction", row(good, {{"id", 4.5}})},
        {"created_at absent", row(good, {{"created_at", QJsonValue::Null}})},
        {"created_at unreadable", row(good, {{"created_at", "June"}})},
        {"from_id a number", row(good, {{"from_id", 3}})},
    };
    for (const auto &[name, r] : cases) {
        SCOPED_TRACE(name);
        // An unknown event is tolerated above, but an unknown actionedAs, a wrong type or an
        // unreadable date makes the whole row fail with FormatError.
        EXPECT_THROW(DbNotificationManager::getLocalNotificationFromSupabaseRecord(r), FormatError);
    }
}
