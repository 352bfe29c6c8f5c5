/*
 * Checks the devstack's REST interface against the behaviour clients expect from PostgREST:
 * filters, single-object answers, upserts, row permissions, procedures and error codes. The tests
 * send requests as the demo user, another user, an anonymous caller or the service, and compare
 * status, body and code. Many share one pattern, a local table of cases run in a loop with
 * SCOPED_TRACE naming the failing entry. Expected ids, counts and orders come from the seeded demo
 * data, so a change to that data can break checks here. Tests that write use the service key where
 * they must see or create rows beyond one user's reach.
 */
#include "devstack_fixture.h"

#include "demo_data.h"

#include <QJsonDocument>
#include "fixtures/test_namespaces.h"

namespace {
const QString demoId = QString::fromLatin1(demo::userId);
// With this Accept header the answer is a bare object instead of an array, and any row count other
// than one is an error.
const QPair<QByteArray, QByteArray> singleObject{"Accept", "application/vnd.pgrst.object+json"};
// The first part turns a POST on an existing key into an update; the second makes the answer carry
// the resulting rows, which is otherwise empty.
const QPair<QByteArray, QByteArray> upsertPrefer{"Prefer", "resolution=merge-duplicates,return=representation"};
} // namespace

using RestTest = DevstackTest;

TEST_F(RestTest, SelectsWithTheClientsFilters)
{
    const QString token = demoToken();
    // Accounts of the user: all four, every column the client reads.
    const QJsonArray accounts = array(get("/rest/v1/account?select=*&user_id=eq." + demoId, token));
    ASSERT_EQ(accounts.size(), 4);
    // contains() is also true for a null value, so only a column that is absent fails.
    for (const char *field : {"server_id", "username", "password", "role", "created_at"})
        EXPECT_TRUE(accounts.at(0).toObject().contains(QLatin1String(field))) << field;
    // The lists are compared in order although the request names none, so this also relies on the
    // accounts coming back in their seeded order.
    EXPECT_EQ(column(accounts, "role"), QStringList({"admin", "user", "admin", "admin"}));

    // Unacknowledged notifications addressed to the user.
    const QJsonArray waiting = array(get("/rest/v1/notification?select=*&to_id=eq." + demoId + "&acked=is.null", token));
    // column() yields text, so the ids are compared as strings even where the database holds
    // numbers.
    EXPECT_EQ(column(waiting, "id"), QStringList({"1", "2"}));
    // The payload column is a string that itself holds JSON, so it has to be parsed a second time.
    const QJsonObject payload = QJsonDocument::fromJson(waiting.at(0).toObject().value("payload").toString().toUtf8()).object();
    EXPECT_EQ(payload.value("cat").toString(), "server");
    EXPECT_EQ(payload.value("event").toString(), "new-account-ready");
    EXPECT_TRUE(waiting.at(0).toObject().value("acked").isNull());

    // Sent by the user and not acknowledged: the unbinding of server 4.
    const QJsonArray sent = array(get("/rest/v1/notification?select=*&from_id=eq." + demoId + "&acked=is.null", token));
    ASSERT_EQ(sent.size(), 1);
    // The array counts from 0, so index 3 is server 4.
    EXPECT_EQ(sent.at(0).toObject().value("to_id").toString(), QString::fromLatin1(demo::servers[3].id));
    EXPECT_TRUE(sent.at(0).toObject().value("payload").toString().contains("unbound-with-Host"));

    // The newest Windows client, as the version check asks for it.
    const QJsonArray newest = array(get("/rest/v1/desktop?select=*&description=eq.windows&order=created_at.desc&limit=1", token));
    // Descending order with a limit of 1 leaves just the latest row, so the version and build
    // below depend on the order being applied before the limit.
    ASSERT_EQ(newest.size(), 1);
    EXPECT_EQ(newest.at(0).toObject().value("version").toString(), "1.1.0");
    EXPECT_EQ(newest.at(0).toObject().value("build").toString(), "7");
    EXPECT_TRUE(newest.at(0).toObject().value("url").toString().startsWith(devstack().baseUrl().toString()));

    // Encoded the way the client encodes: "(" %28, "," %2C, ")" %29.
    const QString ids = QString::fromLatin1(demo::servers[0].id) + "%2C" + QString::fromLatin1(demo::servers[2].id);
    const QJsonArray two = array(get("/rest/v1/server_profile?select=id,email&id=in.%28" + ids + "%29&order=id.desc", token));
    // The ids were listed as first, then third server. Getting them back the other way round shows
    // that the order parameter decides, not the position in the list.
    EXPECT_EQ(column(two, "id"), QStringList({demo::servers[2].id, demo::servers[0].id}));
    // QJsonObject returns its keys sorted, so "email" stands before "id" although select names
    // them the other way round. The exact list also shows that no further column is sent.
    EXPECT_EQ(two.at(0).toObject().keys(), QStringList({"email", "id"}));

    // The offset counts after sorting: the lowest version is skipped and the next two are
    // returned.
    const QJsonArray paged = array(get("/rest/v1/desktop?select=version&order=version.asc&limit=2&offset=1"));
    EXPECT_EQ(column(paged, "version"), QStringList({"1.1.0", "1.2.0"}));
    EXPECT_EQ(column(array(get("/rest/v1/desktop?select=version&description=neq.windows")), "version"), QStringList({"1.2.0"}));
    // The decoded filter is "id=in.()". An empty list is valid and matches nothing, so the answer
    // is an empty array and not a parse error.
    EXPECT_EQ(array(get("/rest/v1/desktop?select=*&id=in.%28%29")).size(), 0);
    // Only the first dot ends the operator: "like.1.*" is the operator like with the pattern
    // "1.*", where the star stands for any run of characters. The two filters are joined by "and";
    // %3A is the encoded colon of the time.
    EXPECT_EQ(column(array(get("/rest/v1/desktop?select=id&version=like.1.*&created_at=gt.2025-06-01T00%3A00%3A00Z")), "id"),
              QStringList({"2", "3"}));
}

TEST_F(RestTest, ServerProfileDetailsCarryEverythingTheClientReads)
{
    const QString token = demoToken();
    // The loop stops at three because the fourth server has no profile, which is checked after it.
    for (int i = 0; i < 3; ++i) {
        const auto &server = demo::servers[i];
        SCOPED_TRACE(server.hostname);
        // Found by id and by the mail address made from the BLE MAC.
        QString email = QString::fromLatin1(server.bleMac).replace(':', '.').toLower() + "@varnok.test";
        // The address was built by turning the colons of the MAC into dots and lowering the case,
        // so "AA:BB" becomes "aa.bb". Percent encoding then sends the "@" as %40.
        const QJsonArray byEmail = array(get("/rest/v1/server_profile?select=*&email=eq." + QUrl::toPercentEncoding(email), token));
        ASSERT_EQ(byEmail.size(), 1);
        EXPECT_EQ(byEmail.at(0).toObject().value("id").toString(), server.id);
        // The details column is JSON text inside the JSON answer, and lan_info further down is
        // JSON text inside the details, so each level needs its own parse.
        const QJsonObject details = QJsonDocument::fromJson(byEmail.at(0).toObject().value("details").toString().toUtf8()).object();
        // Figures are expected as strings too; a real JSON number or boolean would fail
        // isString().
        for (const char *field : {"cpu_info", "mem_info", "uptime", "total_uptime", "wlan", "hostname", "ble_mac", "disk_total",
                                  "disk_used", "lan_info", "ts_is_running", "ts_namespace", "ts_ip4", "auto_boot", "auto_down"})
            EXPECT_TRUE(details.value(QLatin1String(field)).isString()) << field;
        // Each conversion overwrites ok, so it has to be checked before the next one. The uptime
        // may have a fraction, while disk_total must be a whole number that fits 64 bits.
        bool ok = false;
        details.value("uptime").toString().toDouble(&ok);
        EXPECT_TRUE(ok);
        details.value("disk_total").toString().toLongLong(&ok);
        EXPECT_TRUE(ok);
        // The value must consist of exactly three parts with colons between them, so it has to
        // contain two colons.
        EXPECT_EQ(details.value("wlan").toString().split(':').size(), 3);
        EXPECT_EQ(details.value("hostname").toString(), server.hostname);
        EXPECT_EQ(details.value("ts_ip4").toString(), server.overlayIp);
        EXPECT_EQ(details.value("ts_namespace").toString(), demo::overlayNamespace);
        const QJsonObject lan = QJsonDocument::fromJson(details.value("lan_info").toString().toUtf8()).object();
        EXPECT_EQ(lan.value("eth0_v4").toString(), server.lanAddress);
    }
    // Server 4 has no profile.
    EXPECT_EQ(array(get(QStringLiteral("/rest/v1/server_profile?select=*&id=eq.") + demo::servers[3].id, token)).size(), 0);
}

TEST_F(RestTest, AtMostOneRowBothWays)
{
    const QString token = demoToken();
    const QString mine = "/rest/v1/profiles?select=*&id=eq." + demoId;
    const HttpResponse one = get(mine, token, {singleObject});
    ASSERT_EQ(one.status, 200);
    // Only the start is compared, so a charset after the media type does no harm.
    EXPECT_TRUE(one.header("Content-Type").startsWith("application/vnd.pgrst.object+json"));
    EXPECT_EQ(object(one).value("username").toString(), "demo");
    // The same query without the Accept header gives an array holding the one row.
    EXPECT_EQ(array(get(mine, token)).size(), 1);

    // Both directions fail alike with 406 and PGRST116, and only the details tell them apart. The
    // 4 in the second text is the number of accounts the demo user can see.
    struct Case {
        const char *name;
        QString path;
        const char *details;
    } cases[] = {
        {"none", "/rest/v1/profiles?select=*&id=eq.00000000-0000-0000-0000-000000000000", "The result contains 0 rows"},
        {"several", "/rest/v1/account?select=*", "The result contains 4 rows"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse r = get(c.path, token, {singleObject});
        EXPECT_EQ(r.status, 406);
        EXPECT_EQ(object(r).value("code").toString(), "PGRST116");
        EXPECT_EQ(object(r).value("details").toString(), c.details);
    }
}

TEST_F(RestTest, ProfileUpsertMergesAndReturnsTheRow)
{
    const QJsonObject session = signIn("other@varnok.test", "varnok-other-2026");
    const QString token = session.value("access_token").toString();
    const QString id = session.value("user").toObject().value("id").toString();

    // All columns are sent, so that the partial upsert below has an avatar_url to leave untouched.
    QJsonObject row{{"id", id}, {"username", "renamed"}, {"avatar_url", "http://127.0.0.1/a.png"}, {"updated_at", "2026-01-02T03:04:05.678"}};
    const HttpResponse merged = send("POST", "/rest/v1/profiles?on_conflict=id", row, token, {upsertPrefer});
    ASSERT_EQ(merged.status, 200) << merged.body.toStdString(); // the row existed: nothing inserted
    const QJsonObject back = array(merged).at(0).toObject();
    EXPECT_EQ(back.value("username").toString(), "renamed");
    // A time without a zone is taken as UTC and written back the database's way.
    EXPECT_EQ(back.value("updated_at").toString(), "2026-01-02T03:04:05.678+00:00");

    // Only the columns sent change.
    const HttpResponse partial = send("POST", "/rest/v1/profiles", QJsonObject{{"id", id}, {"username", "again"}}, token,
                                      {{"Prefer", "resolution=merge-duplicates"}});
    EXPECT_EQ(partial.status, 200);
    // This request does not ask for a representation, so the body stays empty and the result has
    // to be read back with a separate query.
    EXPECT_TRUE(partial.body.isEmpty());
    const QJsonObject now = object(get("/rest/v1/profiles?select=*&id=eq." + id, token, {singleObject}));
    EXPECT_EQ(now.value("username").toString(), "again");
    EXPECT_EQ(now.value("avatar_url").toString(), "http://127.0.0.1/a.png");

    // A new account's first profile is an insert.
    const QJsonObject fresh = object(send("POST", "/auth/v1/signup", QJsonObject{{"email", "fresh@varnok.test"}, {"password", "fresh-pass"}}));
    const QString freshId = fresh.value("user").toObject().value("id").toString();
    // QJsonValue() is JSON null, so avatar_url is sent explicitly as null. The 201 also shows that
    // signing up creates no profile by itself: with a row present, the merge would answer 200 as
    // above.
    const HttpResponse created = send("POST", "/rest/v1/profiles?on_conflict=id",
                                      QJsonObject{{"id", freshId}, {"username", "fresh"}, {"avatar_url", QJsonValue()}},
                                      fresh.value("access_token").toString(), {upsertPrefer});
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(array(created).at(0).toObject().value("username").toString(), "fresh");

    // An array upsert names its columns, quoted; a key missing from one object becomes null.
    const QJsonArray rows{QJsonObject{{"id", freshId}, {"username", "listed"}},
                          QJsonObject{{"id", "00000000-0000-0000-0000-0000000000aa"}}};
    // The two ids do not belong to one signed-in user, so the service key is sent both as bearer
    // and as API key.
    Call listed;
    listed.method = "POST";
    // The columns parameter decodes to "id","username". It is what allows objects with different
    // keys; without it such an array is refused, as the error table further down expects.
    listed.path = "/rest/v1/profiles?on_conflict=id&columns=%22id%22%2C%22username%22";
    listed.body = QJsonDocument(rows).toJson();
    listed.bearer = serviceKey();
    listed.apiKey = serviceKey();
    listed.headers = {upsertPrefer};
    const HttpResponse both = call(listed);
    // The first row already exists and the second is new; one inserted row is enough for 201.
    ASSERT_EQ(both.status, 201) << both.body.toStdString();
    // column() gives an empty string for null, so the second entry stands for the username that
    // was left out.
    EXPECT_EQ(column(array(both), "username"), QStringList({"listed", ""}));
}

TEST_F(RestTest, NotificationAcknowledgementTouchesOnlyRowsAddressedToTheUser)
{
    const QString token = demoToken();
    // 1 and 2 are addressed to the demo user, 4 was sent by it, 5 belongs to the other user.
    const QJsonObject ack{{"acked", true}, {"ack_at", "2026-03-01T10:00:00.000"}};
    // The filter decodes to "id=in.(1,2,4,5)". Rows 4 and 5 are skipped silently instead of
    // failing the request, so the returned ids are the only sign of what was changed.
    const HttpResponse r = send("PATCH", "/rest/v1/notification?id=in.%281%2C2%2C4%2C5%29", ack, token,
                                {{"Prefer", "return=representation"}});
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(column(array(r), "id"), QStringList({"1", "2"}));
    // Acknowledging the same rows again is allowed. Plain parentheses and commas work like the
    // encoded ones, and without a wish for a representation the answer is 204.
    EXPECT_EQ(send("PATCH", "/rest/v1/notification?id=in.(1,2)", ack, token).status, 204);

    // The demo user's own view could not prove that other people's rows stayed as they were, so
    // the table is read as the service.
    const QString service = serviceKey();
    Call all;
    all.path = "/rest/v1/notification?select=id,acked&order=id";
    all.bearer = service;
    all.apiKey = service;
    const QJsonArray rows = array(call(all));
    // Rows 1 and 2 were changed just now. Row 3 was not in the request, so it was already
    // acknowledged in the demo data; 4 and 5 are still null, which reads as an empty string.
    EXPECT_EQ(column(rows, "acked"), QStringList({"true", "true", "true", "", ""}));
    EXPECT_EQ(array(get("/rest/v1/notification?select=*&to_id=eq." + demoId + "&acked=is.null", token)).size(), 0);

    // Code 42501 stands for a missing permission. The HTTP status depends on the caller: 403 for a
    // signed-in user, 401 for one without a token. A patch without a filter is refused with 400
    // before it can touch every row.
    struct Case {
        const char *name;
        QString path;
        QJsonObject body;
        std::optional<QString> bearer;
        int status;
        const char *code;
    } cases[] = {
        {"another column", "/rest/v1/notification?id=eq.1", QJsonObject{{"payload", "{}"}}, token, 403, "42501"},
        {"without a filter", "/rest/v1/notification", ack, token, 400, "21000"},
        {"anonymous", "/rest/v1/notification?id=eq.4", ack, std::nullopt, 401, "42501"},
        {"a table without updates", "/rest/v1/account?id=eq.1", QJsonObject{{"role", "admin"}}, token, 403, "42501"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse failed = send("PATCH", c.path, c.body, c.bearer);
        EXPECT_EQ(failed.status, c.status);
        EXPECT_EQ(object(failed).value("code").toString(), c.code);
    }
}

TEST_F(RestTest, ProceduresAnswerLikeTheService)
{
    const QJsonObject session = signIn("demo@varnok.test", devstack().options().demoPassword);
    const QString token = session.value("access_token").toString();
    const HttpResponse profile = send("POST", "/rest/v1/rpc/get_profile_from_uuid", QJsonObject{{"input_uuid", demoId}}, token);
    ASSERT_EQ(profile.status, 200);
    // The procedure returns one object, not an array of rows, so it is read without an index.
    EXPECT_EQ(object(profile).value("email").toString(), "demo@varnok.test");
    EXPECT_EQ(object(profile).value("created_at").toString(), "2025-03-14T09:26:53.589793+00:00");

    // Surrounding spaces and upper case are ignored when an address is looked up, and an empty one
    // is answered with false instead of an error.
    struct Case {
        const char *email;
        const char *answer;
    } cases[] = {{"demo@varnok.test", "true"}, {"  DEMO@varnok.test ", "true"}, {"nobody@varnok.test", "false"}, {"", "false"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.email);
        const HttpResponse r = send("POST", "/rest/v1/rpc/email_been", QJsonObject{{"input_email", c.email}});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.answer); // a bare JSON value
    }
    // A procedure can also be called with GET; its arguments then come from the query, where %40
    // is the "@".
    EXPECT_EQ(get("/rest/v1/rpc/email_been?input_email=demo%40varnok.test").body, "true");
}

TEST_F(RestTest, ErrorsComeWithTheServicesCodes)
{
    const QString token = demoToken();
    // Codes beginning with PGRST are those of the REST layer, for requests it cannot parse or
    // resolve; the five-character ones are PostgreSQL error codes. The uuid ending in 01 already
    // has a profile, which the cases on an existing key need, while the one ending in 09 is not
    // the caller's own.
    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        QByteArray body;
        int status;
        const char *code;
    } cases[] = {
        {"unknown table", "GET", "/rest/v1/servers?select=*", {}, 404, "PGRST205"},
        {"unknown column in a filter", "GET", "/rest/v1/account?select=*&owner=eq.1", {}, 400, "42703"},
        {"unknown column in select", "GET", "/rest/v1/account?select=id,secret", {}, 400, "42703"},
        {"unknown column in order", "GET", "/rest/v1/account?select=*&order=rank.desc", {}, 400, "42703"},
        {"filter without operator", "GET", "/rest/v1/account?select=*&id=5", {}, 400, "PGRST100"},
        {"unknown operator", "GET", "/rest/v1/account?select=*&id=between.1", {}, 400, "PGRST100"},
        {"bad order", "GET", "/rest/v1/account?select=*&order=id.sideways", {}, 400, "PGRST100"},
        {"bad limit", "GET", "/rest/v1/account?select=*&limit=ten", {}, 400, "PGRST100"},
        {"unclosed in-list", "GET", "/rest/v1/account?select=*&id=in.(1,2", {}, 400, "PGRST100"},
        {"not a uuid", "GET", "/rest/v1/account?select=*&user_id=eq.42", {}, 400, "22P02"},
        {"not a number", "GET", "/rest/v1/account?select=*&id=in.(1,two)", {}, 400, "22P02"},
        {"not a time", "GET", "/rest/v1/desktop?select=*&created_at=gt.yesterday", {}, 400, "22007"},
        {"malformed JSON", "POST", "/rest/v1/profiles", "{\"id\": ", 400, "PGRST102"},
        {"empty body", "POST", "/rest/v1/profiles", "", 400, "PGRST102"},
        {"keys that differ", "POST", "/rest/v1/profiles", R"([{"id":"5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01"},{"username":"x"}])", 400, "PGRST102"},
        {"unknown column in a body", "POST", "/rest/v1/profiles", R"({"id":"5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01","mood":"x"})", 400, "PGRST204"},
        {"malformed JSON in a patch", "PATCH", "/rest/v1/notification?id=eq.1", "[1,", 400, "PGRST102"},
        {"insert someone else's profile", "POST", "/rest/v1/profiles", R"({"id":"5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a09"})", 403, "42501"},
        {"insert an existing key", "POST", "/rest/v1/profiles", R"({"id":"5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01"})", 409, "23505"},
        {"insert without the key", "POST", "/rest/v1/profiles", R"({"username":"x"})", 400, "23502"},
        {"the same row twice", "POST", "/rest/v1/profiles?on_conflict=id",
         R"([{"id":"5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01","username":"a"},{"id":"5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01","username":"b"}])", 400, "21000"},
        {"conflict target without a constraint", "POST", "/rest/v1/profiles?on_conflict=username", R"({"username":"x"})", 400, "42P10"},
        {"delete", "DELETE", "/rest/v1/notification?id=eq.1", {}, 403, "42501"},
        {"unknown function", "POST", "/rest/v1/rpc/drop_everything", "{}", 404, "PGRST202"},
        {"wrong argument name", "POST", "/rest/v1/rpc/email_been", R"({"email":"demo@varnok.test"})", 404, "PGRST202"},
        {"procedure body not JSON", "POST", "/rest/v1/rpc/email_been", "input_email=x", 400, "PGRST102"},
        {"procedure argument not a uuid", "POST", "/rest/v1/rpc/get_profile_from_uuid", R"({"input_uuid":"me"})", 400, "22P02"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Call request;
        request.method = c.method;
        request.path = c.path;
        request.body = c.body;
        // All cases run as a signed-in user, so a refusal comes from the case itself and not from
        // a missing token.
        request.bearer = token;
        // Only the on_conflict cases ask for a merge. With the header on every POST, "insert an
        // existing key" would become an update and never reach its 409.
        if (c.method == "POST" && c.path.contains("on_conflict"))
            request.headers.emplaceBack("Prefer", "resolution=merge-duplicates");
        const HttpResponse r = call(request);
        EXPECT_EQ(r.status, c.status) << r.body.toStdString();
        const QJsonObject body = object(r);
        EXPECT_EQ(body.value("code").toString(), c.code);
        // Only the presence of the fields is checked, since clients read all of them; their values
        // may be null.
        for (const char *field : {"details", "hint", "message"})
            EXPECT_TRUE(body.contains(QLatin1String(field))) << field;
    }
    // Another schema than "public".
    const HttpResponse schema = get("/rest/v1/account?select=*", token, {{"Accept-Profile", "private"}});
    EXPECT_EQ(schema.status, 406);
    EXPECT_EQ(object(schema).value("code").toString(), "PGRST106");
    // One extra character at the end spoils the token's signature, so the request is refused as a
    // whole instead of being treated as anonymous.
    const HttpResponse bad = get("/rest/v1/account?select=*", token + "x");
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(object(bad).value("code").toString(), "PGRST301");
}

TEST_F(RestTest, InListsTakeQuotedValuesWithCommasAndParentheses)
{
    const QString service = serviceKey();
    // The call is taken by value, so the keys are added to a copy and the caller's object stays
    // unchanged.
    auto asService = [&](Call c) {
        c.bearer = service;
        c.apiKey = service;
        return call(c);
    };
    // Between them the names contain the characters that have a meaning inside an in-list: comma,
    // parentheses, double quote and space.
    const QStringList names{"plain", "a,b", "c(d)", "say \"hi\"", "x y"};
    QJsonArray rows;
    // The index fills the last digit of the uuid, so this works for up to ten names; an eleventh
    // would make the id one digit too long. Ids rise with the index, so ordering by id gives the
    // order of names.
    for (int i = 0; i < names.size(); ++i)
        rows.append(QJsonObject{{"id", QStringLiteral("00000000-0000-0000-0000-00000000000%1").arg(i)}, {"username", names[i]}});
    Call insert;
    insert.method = "POST";
    insert.path = "/rest/v1/profiles";
    insert.body = QJsonDocument(rows).toJson();
    ASSERT_EQ(asService(insert).status, 201);

    // Results are listed by id, not by their place in the filter: asking for "a,b" and then plain
    // returns plain first. In the escaped cases the server receives a backslash before each inner
    // quote. The negated case adds a like on the id prefix, because other profiles would also
    // match a "not in".
    struct Case {
        const char *name;
        QString query;
        QStringList expected;
    } cases[] = {
        {"quoted, encoded", "username=in.%28%22a%2Cb%22%2C%22c%28d%29%22%29", {"a,b", "c(d)"}},
        {"quoted, raw", "username=in.(\"a,b\",plain)", {"plain", "a,b"}},
        {"escaped quote", "username=in.(\"say \\\"hi\\\"\")", {"say \"hi\""}},
        {"space as plus", "username=eq.x+y", {"x y"}},
        {"space as %20", "username=in.(x%20y)", {"x y"}},
        {"negated", "username=not.in.(plain,\"a,b\",\"c(d)\",\"say \\\"hi\\\"\")&id=like.00000000*", {"x y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Call select;
        select.path = "/rest/v1/profiles?select=username&order=id&" + c.query;
        const HttpResponse r = asService(select);
        ASSERT_EQ(r.status, 200) << r.body.toStdString();
        EXPECT_EQ(column(array(r), "username"), c.expected);
    }
}

TEST_F(RestTest, HostileInputNeverCrashesOrLosesRows)
{
    const QString token = demoToken();
    const QString service = serviceKey();
    // Counting as the service sees the whole table, so a row lost from another user's data would
    // show as well.
    auto countRows = [&](const char *table) {
        Call c;
        c.path = QStringLiteral("/rest/v1/%1?select=*").arg(QLatin1String(table));
        c.bearer = service;
        c.apiKey = service;
        return array(call(c)).size();
    };
    const int accounts = countRows("account");
    const int profiles = countRows("profiles");

    // Each path carries SQL fragments or broken syntax in another place: value, column name,
    // select, order, table, limit, operator or procedure argument. The limit has 23 digits, more
    // than the 19 a signed 64-bit integer can hold.
    const QStringList paths = {
        "/rest/v1/account?select=*&username=eq.%27%3B%20DROP%20TABLE%20account%3B--",
        "/rest/v1/account?select=*&%22username%22%3D1--=eq.x",
        "/rest/v1/account?select=*%20FROM%20account%3B--",
        "/rest/v1/account?select=*&order=id%3BDROP%20TABLE%20account",
        "/rest/v1/account%3BDROP%20TABLE%20account?select=*",
        "/rest/v1/account?select=*&limit=99999999999999999999999",
        "/rest/v1/account?select=*&id=in.(\"\\",
        "/rest/v1/account?select=*&id=not.not.eq.1",
        "/rest/v1/account?select=*&=eq.1",
        "/rest/v1/account?select=*&&&==&",
        "/rest/v1/rpc/email_been?input_email=%27%20OR%201%3D1--",
        "/rest/v1/rpc/",
        "/rest/v1/",
    };
    for (const QString &path : paths) {
        SCOPED_TRACE(path.toStdString());
        const HttpResponse r = get(path, token);
        // The exact status is left open, because some of these are valid requests that match
        // nothing and others are errors. Only a server error fails.
        EXPECT_LT(r.status, 500) << r.body.toStdString();
    }
    // The bodies range from empty and non-JSON bytes, over valid JSON of the wrong shape, to
    // 100000 nested brackets and an id of 70000 characters, which try the depth and size a parser
    // can take.
    const QList<QByteArray> bodies = {"", "null", "42", "\"text\"", "[1,2]", "{\"id\": {\"$ne\": null}}", "{\"id\":[]}",
                                      QByteArray(100000, '['), "{\"id\":\"" + QByteArray(70000, 'x') + "\"}", "\xff\xfe{}"};
    for (const QByteArray &body : bodies) {
        for (const QByteArray &method : {QByteArray("POST"), QByteArray("PATCH")}) {
            // The body is cut to 40 characters, or a failure would print up to 100000 of them.
            SCOPED_TRACE(method.toStdString() + " " + body.left(40).toStdString());
            Call c;
            c.method = method;
            c.path = method == "POST" ? "/rest/v1/profiles?on_conflict=id" : "/rest/v1/profiles?id=eq." + demoId;
            c.body = body;
            c.bearer = token;
            c.headers = {{"Prefer", "resolution=merge-duplicates"}};
            const HttpResponse r = call(c);
            EXPECT_LT(r.status, 500) << r.body.toStdString();
            // The lower bound is needed as well: a status of 0 would pass the check above.
            EXPECT_GE(r.status, 200);
        }
    }
    EXPECT_EQ(countRows("account"), accounts);
    EXPECT_EQ(countRows("profiles"), profiles);
    // The patches were aimed at this very row, so its unchanged name shows that none of the bodies
    // was applied, which the row counts alone would miss.
    EXPECT_EQ(object(get("/rest/v1/profiles?select=*&id=eq." + demoId, token, {singleObject})).value("username").toString(), "demo");
}
