/*
 * Runs tests on what a devstack keeps, writes out and accepts across starts. The first three tests
 * use the fixture's running instance: they change data over HTTP, call startDevstack again,
 * sometimes with changed options, and then ask the new instance what it still knows. Tokens and
 * keys matter here, because a restart on the same secrets must honour them and one on other
 * secrets must not. The last test needs no fixture and drives the built executable as a child
 * process, from its ready line to its exit.
 */
#include "devstack_fixture.h"

#include "demo_data.h"
#include "fixtures/test_support.h"
#include "utilities/async.h"
#include "utilities/settings.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>

#include <csignal>
#include "fixtures/test_namespaces.h"

using PersistenceTest = DevstackTest;

TEST_F(PersistenceTest, DataSurvivesARestartOnTheSameStateFolder)
{
    // The whole session is kept rather than just the access token, because its refresh token is
    // redeemed after the restart.
    const QJsonObject session = signIn("demo@varnok.test", devstack().options().demoPassword);
    const QString token = session.value("access_token").toString();
    ASSERT_EQ(send("PATCH", "/rest/v1/profiles?id=eq." + QString::fromLatin1(demo::userId), QJsonObject{{"username", "kept"}}, token).status, 204);
    ASSERT_EQ(send("POST", "/auth/v1/signup", QJsonObject{{"email", "kept@varnok.test"}, {"password", "kept-pass"}}).status, 200);
    ASSERT_EQ(upload("kept.png", "kept bytes", token).status, 200);

    // No options are changed, so no reset is asked for. The three writes above (a row, an account
    // and a file) can only be found again if this start reads the earlier state.
    startDevstack();

    // The query has no id filter, so the check relies on the demo user's profile being the first
    // row returned.
    EXPECT_EQ(array(get("/rest/v1/profiles?select=username", demoToken())).at(0).toObject().value("username").toString(), "kept");
    EXPECT_EQ(send("POST", "/auth/v1/token?grant_type=password", QJsonObject{{"email", "kept@varnok.test"}, {"password", "kept-pass"}}).status, 200);
    EXPECT_EQ(raw("GET", "/storage/v1/object/public/avatars/kept.png").body, "kept bytes");
    // Sessions last too: the refresh token from before the restart still works once.
    EXPECT_EQ(send("POST", "/auth/v1/token?grant_type=refresh_token", QJsonObject{{"refresh_token", session.value("refresh_token")}}).status, 200);

    // Starting with reset brings the demo data back.
    startDevstack([](DevstackOptions &o) { o.reset = true; });
    EXPECT_EQ(array(get("/rest/v1/profiles?select=username", demoToken())).at(0).toObject().value("username").toString(), "demo");
    EXPECT_EQ(send("POST", "/rest/v1/rpc/email_been", QJsonObject{{"input_email", "kept@varnok.test"}}).body, "false");
}

TEST_F(PersistenceTest, ClientSettingsPointAtTheDevstack)
{
    const Settings s = Settings::load(devstack().settingsPath());
    const QUrl base = devstack().baseUrl();
    EXPECT_EQ(s.backendBaseUrl, base);
    EXPECT_EQ(s.logStoreBaseUrl, base);
    EXPECT_EQ(s.backendAnonKey, QString::fromLatin1(devstackAnonKey));
    // The path starts with a slash, so resolving replaces any path of the base URL and keeps its
    // host and port.
    EXPECT_EQ(s.internetProbeUrl, base.resolved(QUrl("/favicon.ico")));
    EXPECT_EQ(s.serverAccountMailDomain, "varnok.test");
    EXPECT_EQ(s.logStoreUser, Settings::defaults().logStoreUser);
    // QHostAddress parses literal addresses and does no name lookup. A host name, even localhost,
    // or an empty URL would therefore fail here, which keeps every one of these settings on a
    // numeric loopback address.
    for (const QUrl &url : {s.backendBaseUrl, s.logStoreBaseUrl, s.internetProbeUrl, s.homepageUrl, s.feedbackForumUrl, s.clientDownloadUrl,
                            s.coordinationApiUrl, s.coordinationControlUrl})
        EXPECT_TRUE(QHostAddress(url.host()).isLoopback()) << url.toString().toStdString();
    QSettings ini(devstack().settingsPath(), QSettings::IniFormat);
    EXPECT_EQ(ini.value("devstackDemoEmail").toString(), "demo@varnok.test");
    EXPECT_EQ(ini.value("devstackDemoPassword").toString(), demo::defaultUserPassword);
}

TEST_F(PersistenceTest, OtherSecretsGiveOtherKeys)
{
    startDevstack([](DevstackOptions &o) {
        o.jwtSecret = QStringLiteral("another-secret-of-enough-length-for-hs256");
        o.demoPassword = QStringLiteral("another-demo-pass");
    });
    // The new secret must lead to a new anon key, and the settings file has to be rewritten with
    // it, or clients would go on sending the built-in one.
    EXPECT_NE(devstack().anonKey(), QString::fromLatin1(devstackAnonKey));
    EXPECT_EQ(Settings::load(devstack().settingsPath()).backendAnonKey, devstack().anonKey());
    // The call is filled in by hand so that it can carry the built-in key, which an instance with
    // another secret must refuse.
    Call builtIn;
    builtIn.path = "/rest/v1/desktop?select=*";
    builtIn.apiKey = QString::fromLatin1(devstackAnonKey);
    EXPECT_EQ(call(builtIn).status, 401);
    // The password of an existing demo account stays; a reset takes the new one.
    EXPECT_EQ(send("POST", "/auth/v1/token?grant_type=password",
                   QJsonObject{{"email", "demo@varnok.test"}, {"password", "another-demo-pass"}}).status, 400);
    // The reset goes to the running instance, without a restart. It recreates the demo account
    // from the current options, so the password refused just above is accepted afterwards.
    raw("POST", "/__control/reset");
    EXPECT_EQ(signIn("demo@varnok.test", "another-demo-pass").value("user").toObject().value("email").toString(), "demo@varnok.test");
}

TEST(DevstackExecutable, PrintsTheReadyLineAndEndsCleanlyOnTerm)
{
    // Declared before the process, so it is destroyed after it: the folder is not removed while
    // the child may still be writing there.
    QTemporaryDir state;
    QProcess process;
    process.setProgram(buildDir() + "/bin/varnok-devstack");
    // The simulated peers listen on fixed addresses a running devstack may hold.
    process.setArguments({"--state", state.path(), "--port", "0", "--token-lifetime", "120", "--no-peers"});
    QElapsedTimer clock;
    clock.start();
    process.start();
    ASSERT_TRUE(process.waitForStarted());
    QString ready;
    ASSERT_TRUE(waitUntil(
        [&] {
            // canReadLine() is true only once a full line has arrived, so a path is never cut
            // short. The prefix "devstack ready " has 15 characters, hence mid(15) leaves just the
            // path.
            while (process.canReadLine()) {
                const QString line = QString::fromUtf8(process.readLine()).trimmed();
                if (line.startsWith("devstack ready "))
                    ready = line.mid(15);
            }
            // An early exit also ends the wait, so a failed start shows at once instead of after
            // 20 seconds. The check for an empty path below tells the two outcomes apart.
            return !ready.isEmpty() || process.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20)))
        << process.readAllStandardError().toStdString();
    std::printf("varnok-devstack ready after %lld ms from a fresh state\n", static_cast<long long>(clock.elapsed()));
    ASSERT_FALSE(ready.isEmpty()) << process.readAllStandardError().toStdString();
    EXPECT_EQ(ready, state.filePath("client-settings.ini"));
    EXPECT_TRUE(QFileInfo::exists(state.filePath("devstack.ini")));
    EXPECT_TRUE(QFileInfo::exists(state.filePath("backend.sqlite")));

    // The port was passed as 0, so the address to probe is known only from the settings file that
    // the ready line named.
    const Settings s = Settings::load(ready);
    HttpClient client;
    HttpRequest probe = HttpRequest::get(s.internetProbeUrl, std::chrono::seconds(5));
    EXPECT_EQ(blockOn(client.send(probe)).status, 200);

    ::kill(pid_t(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(5000));
    // QProcess reports a process killed by a signal as CrashExit. NormalExit with code 0 therefore
    // shows that the executable handles SIGTERM and leaves by itself.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}
