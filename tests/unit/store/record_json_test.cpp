/*
 * Checks the JSON form of four record types: which keys it has, in which order, and how values
 * look in it. jsonFields gives the ordered pairs, toJson an object and toJsonText the text, so
 * order is tested on the pairs or the text and values on the object. NotificationState is also
 * read back with fromJson, where input it can't convert must throw FormatError with an exact
 * message. No store is opened here, so ids are unassigned or set by hand.
 */
#include "services/local_db/local_path.h"
#include "services/local_db/notification_state.h"
#include "services/local_db/path_item.h"
#include "services/local_db/user.h"
#include "utilities/errors.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Drops the values but keeps the order, so one comparison catches a missing, an extra or a moved
// key. A QJsonObject could not serve here, because it sorts its keys.
QStringList keysInOrder(const JsonFields &fields)
{
    QStringList keys;
    for (const auto &field : fields)
        keys << field.first;
    return keys;
}

Timestamp at(const char *iso)
{
    // The parse result is dereferenced unchecked, so the literal has to be a valid ISO date-time.
    return *Timestamp::parseIso(QLatin1String(iso));
}

} // namespace

TEST(RecordJson, UserForm)
{
    User user(QStringLiteral("uuid-1"));
    user.email = QStringLiteral("a@b.c");
    // The 42 microseconds must survive the text form: a form cut to milliseconds would parse back
    // as a different time below.
    user.createAt = at("2024-05-06T07:08:09.000042Z");
    EXPECT_EQ(keysInOrder(user.jsonFields()),
              QStringList({"id", "supabaseId", "email", "displayName", "profileImageUrl", "darkMode", "createAt", "updatedAt"}));
    const QJsonObject json = user.toJson();
    EXPECT_EQ(json.value("id").toInteger(), kUnassignedId); // exact, not rounded through a double
    EXPECT_EQ(json.value("supabaseId").toString(), QStringLiteral("uuid-1"));
    EXPECT_TRUE(json.value("displayName").isNull());
    EXPECT_EQ(json.value("darkMode"), QJsonValue(false));
    EXPECT_EQ(Timestamp::parseIso(json.value("createAt").toString()), user.createAt);
    EXPECT_TRUE(json.value("updatedAt").isNull());
}

TEST(RecordJson, PathItemFormKeepsItsOrder)
{
    PathItem item(true);
    item.id = 7;
    item.name = QStringLiteral("a \"quoted\" name");
    // One half is exact in binary, so plain equality still holds after the trip through text.
    item.progress = 0.5;
    // Set to false while isUpload stays unset: the form must keep the two states apart, as false
    // and null.
    item.isOngoing = false;
    EXPECT_EQ(keysInOrder(item.jsonFields()),
              QStringList({"id", "name", "localPath", "path", "sizeInt", "size", "modAt", "type", "isFolder", "containsNum",
                           "isSelected", "progress", "isOngoing", "isUpload", "isSucceeded", "isFavorite", "lastUpdatedAt"}));
    const QString text = item.toJsonText();
    // The prefix is compared as text because order, quote escaping and the explicit null for an
    // unset localPath show there; the parsed object has lost the order.
    EXPECT_TRUE(text.startsWith(QStringLiteral("{\"id\":7,\"name\":\"a \\\"quoted\\\" name\",\"localPath\":null,")));
    const QJsonObject parsed = QJsonDocument::fromJson(text.toUtf8()).object();
    EXPECT_EQ(parsed, item.toJson());
    EXPECT_EQ(parsed.value("isFolder"), QJsonValue(true));
    EXPECT_EQ(parsed.value("isOngoing"), QJsonValue(false)); // false, not null
    EXPECT_TRUE(parsed.value("isUpload").isNull());
    EXPECT_EQ(parsed.value("progress").toDouble(), 0.5);
    EXPECT_EQ(Timestamp::parseIso(parsed.value("lastUpdatedAt").toString()), item.lastUpdatedAt);
    // The indented form is the same object.
    EXPECT_EQ(QJsonDocument::fromJson(item.toJsonText(true).toUtf8()).object(), item.toJson());
}

TEST(RecordJson, LocalPathForm)
{
    LocalPath path(QStringLiteral("C:/x"));
    path.sizeInt = 12;
    // Only the constructor's argument and sizeInt are given, yet six keys are expected: a field
    // keeps its key without a value.
    EXPECT_EQ(keysInOrder(path.jsonFields()), QStringList({"id", "path", "sizeInt", "lastModAt", "hash", "backedOnServerId"}));
    EXPECT_EQ(path.toJson().value("sizeInt").toInteger(), 12);
}

TEST(RecordJson, NotificationRoundTripSetsOnlyItsKeys)
{
    NotificationState n;
    n.fromId = QStringLiteral("f");
    n.fromName = QStringLiteral("Fiona");
    n.to = QStringLiteral("t");
    n.event = NotiEvent::newAccountReady;
    n.idInSupabase = 9007199254740993LL; // beyond a double's exact range
    n.createdAt = at("2024-01-01T00:00:00.000001Z");
    n.actionedAs = ActionedAs::approve;
    n.payload = QStringLiteral("{\"x\":1}");
    // isServer and receivedAt get values only to show that they don't travel: neither is among the
    // keys, so the record read back has its defaults.
    n.isServer = true;
    n.receivedAt = Timestamp::now();

    EXPECT_EQ(keysInOrder(n.jsonFields()), QStringList({"fromId", "fromName", "fromEmail", "fromAvatarUrl", "to", "event",
                                                         "idInSupabase", "createdAt", "actionedAt", "actionedAs", "payload"}));
    // Goes through text rather than toJson, so the parser must keep the integer too:
    // 9007199254740993 is 2^53 + 1 and would come back as ...992 from a double.
    const QJsonObject json = QJsonDocument::fromJson(n.toJsonText().toUtf8()).object();
    EXPECT_EQ(json.value("event").toString(), QStringLiteral("newAccountReady"));
    EXPECT_EQ(json.value("actionedAs").toString(), QStringLiteral("approve"));

    const auto back = NotificationState::fromJson(json);
    EXPECT_EQ(back->fromId, n.fromId);
    EXPECT_EQ(back->fromName, n.fromName);
    EXPECT_EQ(back->to, n.to);
    EXPECT_EQ(back->event, n.event);
    EXPECT_EQ(back->idInSupabase, n.idInSupabase);
    EXPECT_EQ(back->createdAt, n.createdAt);
    EXPECT_EQ(back->actionedAs, n.actionedAs);
    EXPECT_EQ(back->payload, n.payload);
    EXPECT_FALSE(back->actionedAt);
    // Not part of the form: defaults.
    EXPECT_FALSE(back->isServer);
    EXPECT_FALSE(back->receivedAt);
    // The form has no key for the record's own id, only idInSupabase, so the id stays negative.
    EXPECT_LT(back->id, 0);
}

TEST(RecordJson, NotificationConversionFailures)
{
    // An explicit null and a missing key both mean "no value" and leave the enum unset; a text
    // outside the list is an error instead.
    QJsonObject json{{"event", QJsonValue::Null}, {"actionedAs", QJsonValue::Null}};
    const auto none = NotificationState::fromJson(json);
    EXPECT_FALSE(none->event);
    EXPECT_FALSE(none->actionedAs);
    EXPECT_FALSE(NotificationState::fromJson({})->event);

    // One bad field per case. The enum messages list the accepted names in order, so adding a
    // value to either enum means editing its text here.
    struct Case {
        QJsonObject json;
        const char *message;
    } cases[] = {
        {{{"event", "somethingNew"}},
         "`somethingNew` is not one of the supported values: newUserApproved, newUserRejected, inviteToNewUser, newUserApply, "
         "newAccountReady, newAccountDenied, inviteBeenAccepted, inviteBeenRejected, unboundWithHost, localLog"},
        {{{"actionedAs", "maybe"}}, "`maybe` is not one of the supported values: approve, reject"},
        {{{"fromId", 5}}, "\"fromId\" is not a text"},
        {{{"idInSupabase", 1.5}}, "\"idInSupabase\" is not an integer"},
        {{{"createdAt", "soon"}}, "\"createdAt\" is not a date-time: soon"},
    };
    for (const auto &c : cases) {
        // Returning normally is the failure. An exception of another type isn't caught here, and
        // gtest reports it as a failure of the test.
        try {
            NotificationState::fromJson(c.json);
            ADD_FAILURE() << c.message;
        } catch (const FormatError &e) {
            EXPECT_EQ(e.message().toStdString(), c.message);
        }
    }
}
