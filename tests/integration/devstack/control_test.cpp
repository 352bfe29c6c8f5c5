/*
 * Drives a devstack server over real HTTP and checks its control routes and the behaviour they
 * steer: injected faults, kept log pushes, the request log, reset, plug-in components and a few
 * plain pages. Each test gets a freshly started server from the fixture, changes it through
 * /__control or ordinary requests, then reads the effect back over HTTP. Faults and logs live in
 * the server, so the order of requests inside a test matters: an extra request to a faulted prefix
 * would use up a fault meant for a later line.
 */
#include "devstack_fixture.h"

#include "backend/backend.h"
#include "log_store.h"
#include "utilities/async.h"
#include "utilities/errors.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QSettings>
#include "utilities/settings.h"
#include "fixtures/test_namespaces.h"

using ControlTest = DevstackTest;

namespace {
// Builds the value of an HTTP Basic authorization header: user and password joined by a colon, as
// UTF-8, then base64. User "a" with password "b" gives "Basic YTpi". The receiver splits at the
// first colon, so a user name must not contain one.
QByteArray basic(const QString &user, const QString &password)
{
    return "Basic " + (user + ':' + password).toUtf8().toBase64();
}
} // namespace

// Takes one kind of fault after another: status, delay, dropped connection, cut-short body,
// unlimited count and refused definitions. Each block uses up or clears its faults before the next
// begins, so none leaks into later expectations.
TEST_F(ControlTest, FaultsHitTheirPrefixAsOftenAsAsked)
{
    const QString token = demoToken();
    const HttpResponse added = raw("POST", "/__control/faults", R"({"prefix": "/rest/v1/profiles", "status": 503, "count": 2})");
    ASSERT_EQ(added.status, 201) << added.body.toStdString();
    EXPECT_EQ(get("/rest/v1/profiles?select=*", token).status, 503);
    EXPECT_EQ(get("/rest/v1/desktop?select=*").status, 200); // another prefix
    // The desktop request in between did not use up the count: of the two 503 answers asked for,
    // this is the second, and the next request gets through.
    EXPECT_EQ(get("/rest/v1/profiles?select=*", token).status, 503);
    EXPECT_EQ(get("/rest/v1/profiles?select=*", token).status, 200);
    // A fault whose count has run out leaves the list instead of staying there with zero.
    EXPECT_EQ(array(raw("GET", "/__control/faults")).size(), 0);

    // Held back longer than the client waits: a time-out, then normal service.
    raw("POST", "/__control/faults", R"({"prefix": "/rest/v1/desktop", "delayMs": 1500})");
    Call slow;
    slow.path = "/rest/v1/desktop?select=*";
    // 300 ms is well below the 1500 ms delay, so the client gives up first. No count was given,
    // and the 200 further down shows that such a fault serves one request, even one whose client
    // has stopped waiting.
    slow.timeout = std::chrono::milliseconds(300);
    try {
        call(slow);
        ADD_FAILURE() << "no time-out";
    } catch (const NetworkError &e) {
        EXPECT_EQ(e.kind(), NetworkError::Kind::Timeout);
    }
    EXPECT_EQ(get("/rest/v1/desktop?select=*").status, 200);

    // Qt resends once a request whose reused connection closed early: two drops make one failure.
    raw("POST", "/__control/faults", R"({"prefix": "/auth/v1/token", "drop": true, "count": 2})");
    // The exception leaves signIn() from inside its send(), before its own status check, so no
    // stray test failure is recorded.
    EXPECT_THROW(signIn("demo@varnok.test", devstack().options().demoPassword), NetworkError);
    EXPECT_EQ(signIn("demo@varnok.test", devstack().options().demoPassword).value("token_type").toString(), "bearer");

    // The real answer, cut short.
    raw("POST", "/__control/faults", R"([{"prefix": "/rest/v1/desktop", "malformedJson": true},
                                         {"prefix": "/rest/v1/rpc/email_been", "malformedJson": true}])");
    // Both faults went in as one JSON array. A cut-short answer keeps its status 200 and a
    // non-empty body, so only parsing reveals the damage.
    const HttpResponse broken = get("/rest/v1/desktop?select=*");
    EXPECT_EQ(broken.status, 200);
    EXPECT_FALSE(broken.body.isEmpty());
    EXPECT_THROW(broken.json(), FormatError);
    // This function answers a bare JSON scalar rather than an object or array, so it checks that
    // cutting short also breaks a body of a few characters.
    const HttpResponse brokenScalar = send("POST", "/rest/v1/rpc/email_been", QJsonObject{{"input_email", "demo@varnok.test"}});
    EXPECT_THROW(brokenScalar.json(), FormatError);

    // A fault that lasts until cleared.
    raw("POST", "/__control/faults", R"({"prefix": "/storage/v1", "status": 500, "count": -1})");
    // Three hits in a row show that a count of -1 is not used up; only the DELETE ends it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(raw("GET", "/storage/v1/object/public/avatars/avatar_default.png").status, 500);
    EXPECT_EQ(raw("DELETE", "/__control/faults").status, 204);
    EXPECT_EQ(raw("GET", "/storage/v1/object/public/avatars/avatar_default.png").status, 200);

    // Definitions that must be refused: an empty object, a prefix without its leading slash, a
    // status that is no HTTP code, text that is not JSON, and a count of 0, which could never
    // fire.
    for (const QByteArray &bad : {QByteArray("{}"), QByteArray(R"({"prefix":"rest"})"), QByteArray(R"({"prefix":"/x","status":42})"),
                                 QByteArray("not json"), QByteArray(R"({"prefix":"/x","drop":true,"count":0})")}) {
        // The loop reuses one EXPECT line, so the trace is what tells which body failed.
        SCOPED_TRACE(bad.toStdString());
        EXPECT_EQ(raw("POST", "/__control/faults", bad).status, 400);
    }
}

// Sends the same push three times, with the right password, a wrong one and no authorization.
// Because the contents are identical, the single entry found later proves that refused pushes are
// not stored.
TEST_F(ControlTest, LogPushesAreCheckedAndKept)
{
    const ClientSettings &s = devstack().clientSettings();
    const QByteArray push = R"({"streams":[{"stream":{"application":"varnok_desk","level":"info"},"values":[["1000000000","hello devstack"]]}]})";
    // Uses raw(), which adds no headers of its own, so the Basic credentials are the only ones the
    // server sees.
    const HttpResponse accepted = raw("POST", "/loki/api/v1/push", push,
                                      {{"authorization", basic(s.logStoreUser, s.logStorePassword)}, {"Content-Type", "application/json"}});
    EXPECT_EQ(accepted.status, 204);
    const HttpResponse refused = raw("POST", "/loki/api/v1/push", push,
                                     {{"authorization", basic(s.logStoreUser, "wrong")}, {"Content-Type", "application/json"}});
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(raw("POST", "/loki/api/v1/push", push).status, 401);

    const QJsonArray logs = array(raw("GET", "/__control/logs"));
    ASSERT_EQ(logs.size(), 1);
    const QJsonObject entry = logs.at(0).toObject();
    EXPECT_EQ(entry.value("line").toString(), "hello devstack");
    // The timestamp travels as a string in both directions, so it is compared as text.
    EXPECT_EQ(entry.value("timestamp").toString(), "1000000000");
    EXPECT_EQ(entry.value("labels").toObject().value("level").toString(), "info");
    EXPECT_EQ(raw("DELETE", "/__control/logs").status, 204);
    EXPECT_EQ(array(raw("GET", "/__control/logs")).size(), 0);
}

// Makes four requests under /rest/v1 with different credentials, and checks how each is classified
// and that no key, token or password appears in the log.
TEST_F(ControlTest, RequestLogSaysWhoAskedButNeverTheSecrets)
{
    const QJsonObject session = signIn("demo@varnok.test", devstack().options().demoPassword);
    const QString token = session.value("access_token").toString();
    // Empties the log after signing in, so the unfiltered listing read at the end starts from
    // here.
    raw("DELETE", "/__control/requests");
    get("/rest/v1/account?select=*", token);
    get("/rest/v1/desktop?select=*");
    // Without an apikey header this is the "none" case, answered with 401. The icon request after
    // it lies outside the prefix and must not count among the four entries.
    raw("GET", "/rest/v1/desktop?select=*");
    raw("GET", "/favicon.ico");
    Call expired;
    // Puts the key in the query as well as in the header. The expected path has no query, so a log
    // that kept the query would fail both the path check and the search for secrets.
    expired.path = "/rest/v1/profiles?select=*&apikey=" + devstack().anonKey();
    // Text appended to a JWT alters its signature, which makes the token invalid. The string still
    // contains the whole real token, so logging this header would be caught by the search below.
    expired.bearer = token + "broken";
    call(expired);

    // The prefix is percent-encoded here and written with a plain slash further down; the server
    // has to accept both.
    const HttpResponse r = raw("GET", "/__control/requests?prefix=%2Frest%2Fv1");
    const QJsonArray entries = array(r);
    ASSERT_EQ(entries.size(), 4);
    // One row per request, in the order they were sent, since the log is compared by position.
    struct Expected {
        const char *path;
        int status;
        const char *credentials;
    } expected[] = {{"/rest/v1/account", 200, "user"}, {"/rest/v1/desktop", 200, "anon"}, {"/rest/v1/desktop", 401, "none"},
                    {"/rest/v1/profiles", 401, "invalid"}};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject e = entries.at(i).toObject();
        EXPECT_EQ(e.value("method").toString(), "GET");
        EXPECT_EQ(e.value("path").toString(), expected[i].path);
        EXPECT_EQ(e.value("status").toInt(), expected[i].status);
        EXPECT_EQ(e.value("credentials").toString(), expected[i].credentials);
    }
    EXPECT_EQ(entries.at(0).toObject().value("userId").toString(), session.value("user").toObject().value("id").toString());

    const QByteArray all = raw("GET", "/__control/requests").body;
    EXPECT_EQ(array(raw("GET", "/__control/requests?prefix=/favicon.ico")).size(), 1);
    for (const QString &secret : {token, devstack().anonKey(), session.value("refresh_token").toString(), devstack().options().demoPassword})
        EXPECT_FALSE(all.contains(secret.toUtf8())) << secret.toStdString();
}

// Changes a profile, two notifications, the accounts and the fault list, resets, and then checks
// each of the four again.
TEST_F(ControlTest, ResetBringsTheDemoWorldBack)
{
    const QString token = demoToken();
    send("POST", "/rest/v1/profiles?on_conflict=id", QJsonObject{{"id", "5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01"}, {"username", "changed"}}, token,
         {{"Prefer", "resolution=merge-duplicates"}});
    send("PATCH", "/rest/v1/notification?id=in.(1,2)", QJsonObject{{"acked", true}}, token);
    send("POST", "/auth/v1/signup", QJsonObject{{"email", "temp@varnok.test"}, {"password", "temp-pass"}});
    raw("POST", "/__control/faults", R"({"prefix": "/nowhere", "status": 500})");

    const HttpResponse reset = raw("POST", "/__control/reset");
    ASSERT_EQ(reset.status, 200);
    // The path exists but takes no GET, hence 405 and not 404; merely opening the address must not
    // wipe the state.
    EXPECT_EQ(raw("GET", "/__control/reset").status, 405);

    // Signs in again, so the checks do not depend on whether a session from before the reset is
    // still accepted.
    const QString fresh = demoToken();
    EXPECT_EQ(array(get("/rest/v1/profiles?select=username", fresh)).at(0).toObject().value("username").toString(), "demo");
    // A row still marked as acked would drop out of this filter and make the count fall below two.
    EXPECT_EQ(array(get("/rest/v1/notification?select=*&to_id=eq.5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01&acked=is.null", fresh)).size(), 2);
    EXPECT_EQ(send("POST", "/rest/v1/rpc/email_been", QJsonObject{{"input_email", "temp@varnok.test"}}).body, "false");
    EXPECT_EQ(array(raw("GET", "/__control/faults")).size(), 0);
}

namespace {
// A plug-in of the kind the simulated home servers are.
class FakeComponent : public DevstackComponent {
public:
    // This name is the key under which describe() shows up in the "components" object of
    // /__control/info.
    QString name() const override { return QStringLiteral("fake"); }
    bool start(Devstack &devstack, QString *error) override
    {
        ++starts;
        server = std::make_unique<MiniHttpServer>();
        // instrument() wraps the handler, which is what subjects this listener to faults and the
        // request log. The second function supplies the credentials label that the log shows for
        // its requests.
        server->setHandler(devstack.instrument([](const HttpServerRequest &, HttpResponder responder) { responder.respond(200, "portal"); },
                                               [](const HttpServerRequest &) { return PresentedCredentials{QStringLiteral("portal"), {}}; }));
        // Port 0 lets the system choose a free port, so port() is meaningful only after listen()
        // has succeeded.
        if (!server->listen(QHostAddress::LocalHost, 0)) {
            *error = QStringLiteral("no port");
            return false;
        }
        return true;
    }
    void stop() override { server.reset(); }
    void reset() override { ++resets; }
    // Dereferences the server, so it must be called between a successful start() and stop();
    // describe() has the same condition.
    void contributeSettings(ClientSettings &settings) const override
    {
        settings.coordinationApiUrl = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server->port()));
    }
    QJsonObject describe() const override { return QJsonObject{{QStringLiteral("port"), server->port()}}; }

    int starts = 0;
    int resets = 0;
    // Null before start() and after stop().
    std::unique_ptr<MiniHttpServer> server;
};
} // namespace

TEST_F(ControlTest, ComponentsAndControlRoutesPlugIn)
{
    // The fixture has already started a devstack without the component, so a new one is built and
    // the component added before its start.
    stopDevstack();
    DevstackOptions options = DevstackOptions::defaults();
    options.stateDir = stateDir();
    options.port = 0;
    m_devstack = std::make_unique<Devstack>(options);
    auto component = std::make_unique<FakeComponent>();
    // Ownership moves to the devstack on the next line; this pointer stays valid only as long as
    // the devstack keeps the component.
    FakeComponent *fake = component.get();
    devstack().addComponent(std::move(component));
    devstack().addControlRoute(QStringLiteral("servers"), [](const HttpServerRequest &request, HttpResponder responder) {
        responder.respondJson(200, QJsonDocument(QJsonObject{{"path", request.path}}).toJson());
    });
    int resetSignals = 0;
    QObject::connect(&devstack(), &Devstack::resetDone, [&] { ++resetSignals; });
    QString error;
    ASSERT_TRUE(devstack().start(&error)) << error.toStdString();
    EXPECT_EQ(fake->starts, 1);
    EXPECT_EQ(devstack().component<FakeComponent>(), fake);

    // The route was registered as "servers" alone, yet it also receives longer paths below it,
    // with the full path in the request.
    EXPECT_EQ(object(raw("GET", "/__control/servers/2/stop")).value("path").toString(), "/__control/servers/2/stop");
    EXPECT_EQ(object(raw("GET", "/__control/info")).value("components").toObject().value("fake").toObject().value("port").toInt(),
              fake->server->port());
    // The saved settings file carries the port chosen at start, so contributeSettings() took part
    // after the component was listening.
    EXPECT_EQ(Settings::load(devstack().settingsPath()).coordinationApiUrl.port(), fake->server->port());

    // The component's listener obeys faults aimed at it and shows in the request log.
    const QString portal = QStringLiteral("127.0.0.1:%1").arg(fake->server->port());
    // The prefix "/" fits any path, so the host is what limits this fault to the component's
    // listener.
    raw("POST", "/__control/faults", QJsonDocument(QJsonObject{{"prefix", "/"}, {"host", portal}, {"status", 502}}).toJson());
    // raw() always prepends the devstack's own base address, so reaching the component's port
    // needs a separate client.
    HttpClient client;
    HttpRequest hit = HttpRequest::get(QUrl("http://" + portal + "/host/status"), std::chrono::seconds(5));
    EXPECT_EQ(blockOn(client.send(hit)).status, 502);
    EXPECT_EQ(blockOn(client.send(hit)).status, 200);
    const QJsonArray seen = array(raw("GET", "/__control/requests?prefix=/host"));
    // The request answered by the fault is logged as well as the one that reached the handler.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen.at(0).toObject().value("host").toString(), portal);
    EXPECT_EQ(seen.at(0).toObject().value("credentials").toString(), "portal");

    raw("POST", "/__control/reset");
    EXPECT_EQ(fake->resets, 1);
    EXPECT_EQ(resetSignals, 1);
}

// raw() sends no key, so these pages must answer without one, and unknown paths give 404 both at
// the top level and under /__control.
TEST_F(ControlTest, ProbeAndPlainPages)
{
    const HttpResponse icon = raw("GET", "/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("Content-Type"), "image/x-icon");
    EXPECT_TRUE(icon.body.startsWith(QByteArray::fromHex("00000100")));
    EXPECT_EQ(raw("GET", "/forum").status, 200);
    EXPECT_EQ(raw("GET", "/nothing-here").status, 404);
    EXPECT_EQ(raw("GET", "/__control/nothing").status, 404);
}
