// The portal's session, host and power endpoints against a simulated server.

#include "server_fixture.h"

#include "fixtures/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
// Sends the form body exactly as given, so a case decides its own percent-encoding.
// ServerFixture::token() cannot serve here: it encodes the form from an account and reports a
// failure on any status but 200.
HttpResponse tokenRequest(ServerFixture &f, const QByteArray &body)
{
    HttpRequest request;
    request.method = "POST";
    request.url = f.url(QStringLiteral("/auth/token"));
    request.body = body;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    return call(request);
}

// Tells only whether a TCP connection is accepted; no HTTP request is sent. The blocking wait
// works although the server lives on this thread, because the system completes the handshake for a
// listening socket before the server accepts it. A refused port gives false at once, a silent one
// after 300 ms.
bool portalAnswers(ServerFixture &f)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, f.config().httpPort);
    return socket.waitForConnected(300);
}
} // namespace

TEST(Portal, TokenFormLoginPerAccount)
{
    ServerFixture f;
    struct Case {
        const char *name;
        QByteArray body;
        int status;
    } cases[] = {
        // The admin's password holds ':' and '+' ('+' is sent as %2B, spaces as '+').
        {"admin", "username=demo&password=pw%3Aadmin%2B1", 200},
        {"user", "username=guest&password=pw-user-2", 200},
        {"wrong password", "username=demo&password=pw-user-2", 401},
        {"plus is a space", "username=demo&password=pw:admin+1", 401},
        {"unknown account", "username=nobody&password=x", 401},
        {"missing password", "username=demo", 422},
    };
    // "pw%3Aadmin%2B1" decodes to "pw:admin+1", the admin's password, while the unescaped
    // "pw:admin+1" decodes to "pw:admin 1" and is refused. An absent field is told apart from
    // wrong credentials: 422 against 401.
    for (const Case &c : cases) {
        const HttpResponse r = tokenRequest(f, c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == 200) {
            const QString token = r.json().object().value(QStringLiteral("access_token")).toString();
            EXPECT_FALSE(token.isEmpty()) << c.name;
        }
    }
}

TEST(Portal, EveryBearerEndpointChecksTheToken)
{
    ServerFixture f;
    const QString good = f.token();
    ServerFixture other; // same accounts, another secret
    // Well-formed and issued for an account that exists here too, so only a check of the signing
    // secret can refuse it.
    const QString foreign = other.token();
    const QStringList paths{QStringLiteral("/host/"),          QStringLiteral("/gnome/kodi-live"),
                            QStringLiteral("/gnome/sys-reboot"), QStringLiteral("/dl/list"),
                            QStringLiteral("/dir/file?p=") + base64Url(QStringLiteral("/home/public/Readme.txt"))};
    // From no header at all to near misses: an empty token, garbage, another server's token, the
    // right token under the wrong scheme, and the right token with one character too many.
    const QList<QByteArray> badHeaders{"", "Bearer ", "Bearer nonsense", "Bearer " + foreign.toUtf8(),
                                       "Basic " + good.toUtf8(), "Bearer " + good.toUtf8() + "x"};
    // Five paths with six headers make 30 requests. "/gnome/sys-reboot" is among them, so the
    // refusal has to come before the action: a reboot let through would close the port for the
    // requests that follow.
    for (const QString &path : paths) {
        for (const QByteArray &header : badHeaders) {
            // The empty entry stands for a request without any Authorization header, not for a
            // header with an empty value.
            QList<QPair<QByteArray, QByteArray>> headers;
            if (!header.isEmpty())
                headers.append({"Authorization", header});
            EXPECT_EQ(getUrl(f.url(path), headers).status, 401) << path.toStdString() << " with " << header.toStdString();
        }
    }
    // This one takes a POST with a JSON body, so it cannot go through the GET loop above.
    HttpRequest post = HttpRequest::json("POST", f.url(QStringLiteral("/dir/")), QJsonObject{{QStringLiteral("path"), QStringLiteral("/")}});
    EXPECT_EQ(call(post).status, 401);
    // The echo probe needs none.
    EXPECT_EQ(getUrl(f.url(QStringLiteral("/echo"))).status, 200);
}

TEST(Portal, HostStatusHasEveryFieldInItsType)
{
    // The Bluetooth value is itself JSON text, handed on as a string. The tweak leaves the
    // shutdown time alone, which is why "auto_down" is expected to be null below.
    ServerFixture f([](HomeServerConfig &c) {
        c.bluetoothConnected = QStringLiteral("[\"41:42:43:44:45:46\", \"Kitchen Speaker\"]");
        c.autoBoot = QStringLiteral("07:30");
    });
    const HttpResponse r = f.get(QStringLiteral("/host/"));
    ASSERT_EQ(r.status, 200);
    const QJsonObject host = r.json().object();
    EXPECT_EQ(host.value(QStringLiteral("hostname")).toString(), QStringLiteral("test-server"));
    for (const char *key : {"uptime", "total_uptime"}) {
        bool ok = false;
        host.value(QLatin1String(key)).toString().toDouble(&ok);
        EXPECT_TRUE(ok) << key;
    }
    // Byte counts are strings as well, and toLongLong() also falls back to 0, so each conversion
    // has its own flag.
    bool okTotal = false;
    bool okUsed = false;
    const qint64 total = host.value(QStringLiteral("disk_total")).toString().toLongLong(&okTotal);
    const qint64 used = host.value(QStringLiteral("disk_used")).toString().toLongLong(&okUsed);
    EXPECT_TRUE(okTotal && okUsed);
    EXPECT_GT(used, 0);
    EXPECT_LT(used, total);
    // "lan_info" is a JSON text inside the JSON.
    ASSERT_TRUE(host.value(QStringLiteral("lan_info")).isString());
    const QJsonObject lan = QJsonDocument::fromJson(host.value(QStringLiteral("lan_info")).toString().toUtf8()).object();
    // These are the fixture's lanCidr and overlayIp: the LAN entry carries its prefix length, the
    // overlay entry is a bare address.
    EXPECT_EQ(lan.value(QStringLiteral("eth0_v4")).toString(), QStringLiteral("127.0.0.1/8"));
    EXPECT_EQ(lan.value(QStringLiteral("tailscale0_v4")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(lan.contains(QStringLiteral("wlan0_v4")));
    EXPECT_EQ(host.value(QStringLiteral("ts_namespace")).toString(), QStringLiteral("test-ns"));
    EXPECT_EQ(host.value(QStringLiteral("auto_boot")).toString(), QStringLiteral("07:30"));
    EXPECT_TRUE(host.value(QStringLiteral("auto_down")).isNull());
    // A second parse, as for "lan_info": the field is a string whose text is an array, with the
    // address at 0 and the name at 1.
    const QJsonArray bluetooth = QJsonDocument::fromJson(host.value(QStringLiteral("bluetooth_connected")).toString().toUtf8()).array();
    EXPECT_EQ(bluetooth.at(1).toString(), QStringLiteral("Kitchen Speaker"));

    // The answer is a bare JSON boolean. Either value passes, since the test does not set the
    // state behind it.
    const HttpResponse kodi = f.get(QStringLiteral("/gnome/kodi-live"));
    EXPECT_EQ(kodi.status, 200);
    EXPECT_TRUE(kodi.body == "true" || kodi.body == "false") << kodi.body.toStdString();
}

TEST(Portal, RebootGoesQuietAndComesBackShutdownStaysDown)
{
    ServerFixture f;
    const QString adminToken = f.token(testAdmin);
    const QString userToken = f.token(testUser);
    // Only an administrator may power the server.
    EXPECT_EQ(getUrl(f.url(QStringLiteral("/gnome/sys-reboot")), {{"Authorization", "Bearer " + userToken.toUtf8()}}).status, 403);
    // Shows that the refused request left the server up, and that the probe can see a running
    // server; without this the wait for silence below would prove little.
    ASSERT_TRUE(portalAnswers(f));

    EXPECT_EQ(getUrl(f.url(QStringLiteral("/gnome/sys-reboot")), {{"Authorization", "Bearer " + adminToken.toUtf8()}}).status, 200);
    // The two waits must keep this order. The port may still be open just after the 200, so
    // waiting for an answer first could succeed before the server had gone down.
    EXPECT_TRUE(waitUntil([&] { return !portalAnswers(f); }, std::chrono::seconds(3)));
    EXPECT_TRUE(waitUntil([&] { return portalAnswers(f); }, std::chrono::seconds(5)));
    // Same port, and the token of before the reboot still counts.
    const HttpResponse host = getUrl(f.url(QStringLiteral("/host/")), {{"Authorization", "Bearer " + adminToken.toUtf8()}});
    EXPECT_EQ(host.status, 200);
    EXPECT_LT(host.json().object().value(QStringLiteral("uptime")).toString().toDouble(), 5.0);

    EXPECT_EQ(getUrl(f.url(QStringLiteral("/gnome/sys-shutdown")), {{"Authorization", "Bearer " + adminToken.toUtf8()}}).status, 200);
    EXPECT_TRUE(waitUntil([&] { return !portalAnswers(f); }, std::chrono::seconds(3)));
    // The fixture sets rebootDelayMs to 1500, so a server that was merely rebooting would be back
    // within these 2500 ms.
    spinFor(std::chrono::milliseconds(2500)); // longer than a reboot
    EXPECT_FALSE(portalAnswers(f));
    // Control requests go to the fixture's own listener and not to the portal's port, so they get
    // through while the portal is down.
    EXPECT_EQ(f.control("POST", QStringLiteral("/start")).status, 200);
    EXPECT_TRUE(portalAnswers(f));
}

TEST(Portal, RequestLogNotesEveryAnswer)
{
    ServerFixture f;
    EXPECT_EQ(f.get(QStringLiteral("/host/")).status, 200); // signs in first
    EXPECT_EQ(getUrl(f.url(QStringLiteral("/host/"))).status, 401);
    EXPECT_EQ(f.get(QStringLiteral("/nowhere")).status, 404);
    const QJsonArray log = f.control("GET", QStringLiteral("/requests")).json().array();
    // Three portal calls leave four entries, because the first get() also posts to "/auth/token";
    // the later get() reuses the cached token. The control request that reads the log is not in
    // it.
    ASSERT_EQ(log.size(), 4);
    const QList<QPair<QString, int>> expected{{"/auth/token", 200}, {"/host/", 200}, {"/host/", 401}, {"/nowhere", 404}};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject e = log[i].toObject();
        EXPECT_EQ(e.value(QStringLiteral("path")).toString(), expected[i].first);
        EXPECT_EQ(e.value(QStringLiteral("status")).toInt(), expected[i].second);
        EXPECT_EQ(e.value(QStringLiteral("peer")).toString(), QStringLiteral("127.0.0.1"));
    }
    // "after" is exclusive: asking from the newest entry's own number returns an empty list.
    const qint64 last = log.last().toObject().value(QStringLiteral("seq")).toInteger();
    EXPECT_TRUE(f.control("GET", QStringLiteral("/requests?after=%1").arg(last)).json().array().isEmpty());
    EXPECT_EQ(f.control("DELETE", QStringLiteral("/requests")).status, 204);
    EXPECT_TRUE(f.control("GET", QStringLiteral("/requests")).json().array().isEmpty());
}

TEST(Portal, RevokedTokensStopWorking)
{
    ServerFixture f;
    const QString token = f.token();
    // Sends the one token taken above each time, so a change in status comes from the server and
    // not from a new sign-in.
    auto host = [&] { return getUrl(f.url(QStringLiteral("/host/")), {{"Authorization", "Bearer " + token.toUtf8()}}).status; };
    EXPECT_EQ(host(), 200);
    f.restart(); // tokens outlive a restart
    EXPECT_EQ(host(), 200);
    // Revoking needs no restart: the next request with the same token is refused.
    EXPECT_EQ(f.control("POST", QStringLiteral("/tokens/revoke")).status, 200);
    EXPECT_EQ(host(), 401);
}
