#include "devstack_fixture.h"

#include "backend/demo_seeder.h"
#include "demo_data.h"
#include "fixtures/test_namespaces.h"

namespace {
const QString demoId = QString::fromLatin1(demo::userId);
const QString otherId = QString::fromLatin1(DemoSeeder::otherUserId);
} // namespace

class AccessRulesTest : public DevstackTest {
protected:
    static QStringList idsOf(const QJsonArray &rows) { return column(rows, "id"); }
};

TEST_F(AccessRulesTest, EachUserSeesOnlyTheirOwnRows)
{
    const QString demoTok = demoToken();
    const QString otherTok = otherToken();

    // Asking for everything gives one's own rows only, whatever the filter says.
    EXPECT_EQ(idsOf(array(get("/rest/v1/profiles?select=*", demoTok))), QStringList{demoId});
    EXPECT_EQ(array(get("/rest/v1/profiles?select=*&id=eq." + otherId, demoTok)).size(), 0);
    EXPECT_EQ(column(array(get("/rest/v1/account?select=*", otherTok)), "user_id"), QStringList{otherId});
    EXPECT_EQ(array(get("/rest/v1/account?select=*&user_id=eq." + demoId, otherTok)).size(), 0);

    // Notifications sent to or by the user: never the other user's.
    EXPECT_EQ(idsOf(array(get("/rest/v1/notification?select=id&order=id", demoTok))), QStringList({"1", "2", "3", "4"}));
    EXPECT_EQ(idsOf(array(get("/rest/v1/notification?select=id&order=id", otherTok))), QStringList({"2", "3", "5"}));

    // Server profiles of servers the user has an account on.
    EXPECT_EQ(array(get("/rest/v1/server_profile?select=id", demoTok)).size(), 3);
    EXPECT_EQ(idsOf(array(get("/rest/v1/server_profile?select=id", otherTok))), QStringList{demo::servers[0].id});

    // A user learns the e-mail and creation time of their own account only.
    EXPECT_EQ(send("POST", "/rest/v1/rpc/get_profile_from_uuid", QJsonObject{{"input_uuid", otherId}}, demoTok).body, "null");
}

TEST_F(AccessRulesTest, TheAnonymousKeyReadsNothingPrivate)
{
    for (const char *table : {"profiles", "account", "server_profile", "notification"}) {
        SCOPED_TRACE(table);
        // With the anon key as bearer (what the client sends signed out) and without a bearer.
        const HttpResponse withBearer = get(QStringLiteral("/rest/v1/%1?select=*").arg(QLatin1String(table)), devstack().anonKey());
        EXPECT_EQ(withBearer.status, 200);
        EXPECT_EQ(array(withBearer).size(), 0);
        EXPECT_EQ(array(get(QStringLiteral("/rest/v1/%1?select=*").arg(QLatin1String(table)))).size(), 0);
    }
    // Public: the client versions and the avatars.
    EXPECT_EQ(array(get("/rest/v1/desktop?select=*", devstack().anonKey())).size(), 3);
    EXPECT_EQ(raw("GET", "/storage/v1/object/public/avatars/avatar_default.png").status, 200);

    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        QJsonObject body;
        int status;
        const char *code;
    } writes[] = {
        {"insert a profile", "POST", "/rest/v1/profiles", QJsonObject{{"id", demoId}}, 401, "42501"},
        {"update a profile", "PATCH", "/rest/v1/profiles?id=eq." + demoId, QJsonObject{{"username", "x"}}, 401, "42501"},
        {"acknowledge", "PATCH", "/rest/v1/notification?id=eq.1", QJsonObject{{"acked", true}}, 401, "42501"},
        {"add a version", "POST", "/rest/v1/desktop", QJsonObject{{"version", "9"}}, 401, "42501"},
        {"account details", "POST", "/rest/v1/rpc/get_profile_from_uuid", QJsonObject{{"input_uuid", demoId}}, 401, "42501"},
    };
    for (const Case &c : writes) {
        SCOPED_TRACE(c.name);
        const HttpResponse r = send(c.method, c.path, c.body, devstack().anonKey());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(object(r).value("code").toString(), c.code);
    }
}

TEST_F(AccessRulesTest, WritesStayWithinTheUsersOwnRows)
{
    const QString demoTok = demoToken();
    // Another user's profile cannot be taken over by an upsert, nor changed by a patch.
    const HttpResponse upsert = send("POST", "/rest/v1/profiles?on_conflict=id", QJsonObject{{"id", otherId}, {"username", "mine now"}},
                                     demoTok, {{"Prefer", "resolution=merge-duplicates"}});
    EXPECT_EQ(upsert.status, 403);
    EXPECT_EQ(object(upsert).value("code").toString(), "42501");
    EXPECT_EQ(send("PATCH", "/rest/v1/profiles?id=eq." + otherId, QJsonObject{{"username", "mine now"}}, demoTok).status, 204);
    // Nor can one's own row be moved to another id.
    EXPECT_EQ(send("PATCH", "/rest/v1/profiles?id=eq." + demoId, QJsonObject{{"id", otherId}}, demoTok).status, 403);

    // Notifications go out only in one's own name.
    const QJsonObject forged{{"from_id", otherId}, {"to_id", demoId}, {"payload", "{}"}};
    EXPECT_EQ(send("POST", "/rest/v1/notification", forged, demoTok).status, 403);
    const QJsonObject honest{{"from_id", demoId}, {"to_id", otherId}, {"payload", R"({"cat":"user","event":"local-notification-log"})"}};
    const HttpResponse sent = send("POST", "/rest/v1/notification", honest, demoTok, {{"Prefer", "return=representation"}});
    ASSERT_EQ(sent.status, 201) << sent.body.toStdString();
    const QJsonObject row = array(sent).at(0).toObject();
    EXPECT_EQ(row.value("id").toInt(), 6);
    EXPECT_FALSE(row.value("created_at").toString().isEmpty());
    // The sender may not acknowledge it for the addressee.
    EXPECT_EQ(array(send("PATCH", "/rest/v1/notification?id=eq.6", QJsonObject{{"acked", true}}, demoTok, {{"Prefer", "return=representation"}}))
                  .size(),
              0);

    const QString otherTok = otherToken();
    EXPECT_EQ(object(get("/rest/v1/profiles?select=*", otherTok, {{"Accept", "application/vnd.pgrst.object+json"}})).value("username").toString(),
              "other");
    EXPECT_EQ(idsOf(array(get("/rest/v1/notification?select=id&acked=is.null&to_id=eq." + otherId, otherTok))), QStringList({"5", "6"}));
}
