#include "devstack_fixture.h"

#include "utilities/settings.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QTest>
#include "fixtures/test_namespaces.h"

namespace {
const QString demoEmail = QStringLiteral("demo@varnok.test");
const QString otherEmail = QStringLiteral("other@varnok.test");
const QString otherPassword = QStringLiteral("varnok-other-2026");
const QPair<QByteArray, QByteArray> apiVersion{"X-Supabase-Api-Version", "2024-01-01"};

// A request body and the error it must get.
struct BodyCase {
    const char *name;
    QJsonObject body;
    int status;
    const char *code;
};

QJsonObject credentials(const QString &email, const QString &password)
{
    return QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
}
} // namespace

using AuthTest = DevstackTest;

TEST_F(AuthTest, SignInGivesASessionWithASignedTokenForTheUser)
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QJsonObject session = signIn(demoEmail, devstack().options().demoPassword);
    EXPECT_EQ(session.value("token_type").toString(), "bearer");
    EXPECT_EQ(session.value("expires_in").toInt(), 3600);
    EXPECT_GE(session.value("expires_at").toInteger(), before + 3600);
    EXPECT_FALSE(session.value("refresh_token").toString().isEmpty());

    const QJsonObject user = session.value("user").toObject();
    EXPECT_EQ(user.value("id").toString(), "5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01");
    EXPECT_EQ(user.value("email").toString(), demoEmail);
    EXPECT_EQ(user.value("aud").toString(), "authenticated");
    EXPECT_EQ(user.value("created_at").toString(), "2025-03-14T09:26:53.589793Z");
    EXPECT_TRUE(user.contains("email_confirmed_at"));
    EXPECT_TRUE(user.value("identities").isArray());

    const QJsonObject claims = jwtClaims(session.value("access_token").toString());
    EXPECT_EQ(claims.value("sub").toString(), user.value("id").toString());
    EXPECT_EQ(claims.value("email").toString(), demoEmail);
    EXPECT_EQ(claims.value("role").toString(), "authenticated");
    EXPECT_EQ(claims.value("exp").toInteger() - claims.value("iat").toInteger(), 3600);

    // The e-mail is matched without regard to case and surrounding blanks.
    EXPECT_EQ(signIn(QStringLiteral(" Demo@Varnok.TEST "), devstack().options().demoPassword).value("user").toObject().value("email").toString(),
              demoEmail);
}

TEST_F(AuthTest, SignInFailuresInBothErrorStyles)
{
    const BodyCase cases[] = {
        {"wrong password", credentials(demoEmail, QStringLiteral("nope-nope")), 400, "invalid_credentials"},
        {"unknown address", credentials(QStringLiteral("nobody@varnok.test"), QStringLiteral("whatever1")), 400, "invalid_credentials"},
        {"no address", credentials(QString(), QStringLiteral("whatever1")), 400, "validation_failed"},
    };
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Newer clients name the API version and get {code, message}.
        const HttpResponse withVersion = send("POST", "/auth/v1/token?grant_type=password", c.body, {}, {apiVersion});
        EXPECT_EQ(withVersion.status, c.status);
        const QJsonObject a = object(withVersion);
        EXPECT_EQ(a.value("code").toString(), c.code);
        EXPECT_FALSE(a.value("message").toString().isEmpty());
        // Without it: {code: <status>, error_code, msg}.
        const HttpResponse plain = send("POST", "/auth/v1/token?grant_type=password", c.body);
        EXPECT_EQ(plain.status, c.status);
        const QJsonObject b = object(plain);
        EXPECT_EQ(b.value("code").toInt(), c.status);
        EXPECT_EQ(b.value("error_code").toString(), c.code);
        EXPECT_EQ(b.value("msg").toString(), a.value("message").toString());
    }
    EXPECT_EQ(object(send("POST", "/auth/v1/token?grant_type=password", credentials(demoEmail, "x"), {}, {apiVersion}))
                  .value("message").toString(),
              "Invalid login credentials");
}

TEST_F(AuthTest, RefreshTokensRotateAndASpentOneEndsTheSession)
{
    const QJsonObject first = signIn(demoEmail, devstack().options().demoPassword);
    const QString spent = first.value("refresh_token").toString();
    auto refresh = [&](const QString &token) {
        return send("POST", "/auth/v1/token?grant_type=refresh_token", QJsonObject{{"refresh_token", token}}, {}, {apiVersion});
    };

    const HttpResponse second = refresh(spent);
    ASSERT_EQ(second.status, 200) << second.body.toStdString();
    const QString next = object(second).value("refresh_token").toString();
    EXPECT_NE(next, spent);
    EXPECT_EQ(jwtClaims(object(second).value("access_token").toString()).value("session_id"),
              jwtClaims(first.value("access_token").toString()).value("session_id"));

    const HttpResponse reused = refresh(spent);
    EXPECT_EQ(reused.status, 400);
    EXPECT_EQ(errorCode(reused), "refresh_token_already_used");
    // Reuse means the token leaked: the whole family is spent, the newest too.
    EXPECT_EQ(errorCode(refresh(next)), "refresh_token_already_used");
    EXPECT_EQ(errorCode(refresh(QStringLiteral("never-issued"))), "refresh_token_not_found");
    EXPECT_EQ(errorCode(refresh(QString())), "validation_failed");
    // The session is gone for the auth server as well.
    EXPECT_EQ(errorCode(get("/auth/v1/user", object(second).value("access_token").toString())), "session_not_found");
}

TEST_F(AuthTest, ExpiredAccessTokensAreRefusedEverywhereAndRefreshStillWorks)
{
    // Two seconds, not one: expiry is counted in whole seconds, and the
    // refreshed token below must outlive its own request on a busy machine.
    startDevstack([](DevstackOptions &o) { o.tokenLifetimeSeconds = 2; });
    const QJsonObject session = signIn(demoEmail, devstack().options().demoPassword);
    EXPECT_EQ(session.value("expires_in").toInt(), 2);
    const QString token = session.value("access_token").toString();
    QTest::qWait(3100);

    const HttpResponse user = get("/auth/v1/user", token, {apiVersion});
    EXPECT_EQ(user.status, 403);
    EXPECT_EQ(errorCode(user), "bad_jwt");
    EXPECT_TRUE(object(user).value("message").toString().contains("expired"));

    const HttpResponse rest = get("/rest/v1/profiles?select=*", token);
    EXPECT_EQ(rest.status, 401);
    EXPECT_EQ(object(rest).value("code").toString(), "PGRST303");
    EXPECT_TRUE(rest.header("WWW-Authenticate").contains("invalid_token"));

    const HttpResponse storage = upload("late.png", "png", token);
    EXPECT_EQ(storage.status, 400);
    EXPECT_EQ(object(storage).value("statusCode").toString(), "403");

    const HttpResponse refreshed = send("POST", "/auth/v1/token?grant_type=refresh_token",
                                        QJsonObject{{"refresh_token", session.value("refresh_token")}});
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(get("/auth/v1/user", object(refreshed).value("access_token").toString()).status, 200);
}

TEST_F(AuthTest, SignUpWithoutConfirmationSignsTheNewUserIn)
{
    const HttpResponse r = send("POST", "/auth/v1/signup",
                                QJsonObject{{"email", " New.User@Varnok.test"}, {"password", "new-pass-1"}, {"data", QJsonObject()}});
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonObject session = object(r);
    const QString token = session.value("access_token").toString();
    ASSERT_FALSE(token.isEmpty());
    EXPECT_EQ(session.value("user").toObject().value("email").toString(), "new.user@varnok.test");
    EXPECT_EQ(object(get("/auth/v1/user", token)).value("email").toString(), "new.user@varnok.test");
    EXPECT_EQ(send("POST", "/rest/v1/rpc/email_been", QJsonObject{{"input_email", "new.user@varnok.test"}}).body, "true");
    // A new account has no profile yet.
    EXPECT_EQ(array(get("/rest/v1/profiles?select=*&id=eq." + session.value("user").toObject().value("id").toString(), token)).size(), 0);

    const BodyCase cases[] = {
        {"taken", credentials("new.user@varnok.test", "other-pass-2"), 422, "user_already_exists"},
        {"taken, other case", credentials("DEMO@varnok.test", "other-pass-2"), 422, "user_already_exists"},
        {"short password", credentials("short@varnok.test", "12345"), 422, "weak_password"},
        {"no password", credentials("short@varnok.test", ""), 422, "validation_failed"},
        {"not an address", credentials("not-an-address", "long-enough"), 400, "validation_failed"},
    };
    for (const BodyCase &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse failed = send("POST", "/auth/v1/signup", c.body, {}, {apiVersion});
        EXPECT_EQ(failed.status, c.status);
        EXPECT_EQ(errorCode(failed), c.code);
    }
    const HttpResponse weak = send("POST", "/auth/v1/signup", credentials("short@varnok.test", "12345"), {}, {apiVersion});
    EXPECT_EQ(object(weak).value("weak_password").toObject().value("reasons").toArray(), QJsonArray{"length"});
    EXPECT_EQ(send("POST", "/rest/v1/rpc/email_been", QJsonObject{{"input_email", "short@varnok.test"}}).body, "false");
}

TEST_F(AuthTest, SignUpWithConfirmationGivesTheBareUserAndAMail)
{
    startDevstack([](DevstackOptions &o) { o.confirmEmail = true; });
    const HttpResponse r = send("POST", "/auth/v1/signup", credentials("confirm.me@varnok.test", "confirm-pass"));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonObject user = object(r);
    EXPECT_FALSE(user.contains("access_token"));
    EXPECT_EQ(user.value("email").toString(), "confirm.me@varnok.test");
    EXPECT_TRUE(user.contains("confirmation_sent_at"));
    EXPECT_FALSE(user.contains("email_confirmed_at"));

    const HttpResponse early = send("POST", "/auth/v1/token?grant_type=password", credentials("confirm.me@varnok.test", "confirm-pass"));
    EXPECT_EQ(errorCode(early), "email_not_confirmed");

    const QJsonArray mail = array(raw("GET", "/__control/mail?to=confirm.me%40varnok.test"));
    ASSERT_EQ(mail.size(), 1);
    EXPECT_EQ(mail.at(0).toObject().value("kind").toString(), "signup");
    const QUrl link(mail.at(0).toObject().value("link").toString());
    const HttpResponse confirmed = get(link.path() + "?" + link.query(QUrl::FullyEncoded));
    ASSERT_EQ(confirmed.status, 200) << confirmed.body.toStdString();
    EXPECT_FALSE(object(confirmed).value("access_token").toString().isEmpty());
    EXPECT_EQ(send("POST", "/auth/v1/token?grant_type=password", credentials("confirm.me@varnok.test", "confirm-pass")).status, 200);
    // A link works once.
    EXPECT_EQ(errorCode(get(link.path() + "?" + link.query(QUrl::FullyEncoded))), "otp_expired");
}

TEST_F(AuthTest, RecoveryRecordsTheMailOnlyForKnownAddresses)
{
    EXPECT_EQ(send("POST", "/auth/v1/recover", QJsonObject{{"email", "nobody@varnok.test"}}).body, "{}");
    EXPECT_EQ(array(raw("GET", "/__control/mail")).size(), 0);

    const HttpResponse sent = send("POST", "/auth/v1/recover", QJsonObject{{"email", " Other@varnok.test "}});
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(sent.body, "{}");
    const QJsonArray mail = array(raw("GET", "/__control/mail"));
    ASSERT_EQ(mail.size(), 1);
    EXPECT_EQ(mail.at(0).toObject().value("to").toString(), otherEmail);
    EXPECT_EQ(mail.at(0).toObject().value("kind").toString(), "recovery");

    const HttpResponse again = send("POST", "/auth/v1/recover", QJsonObject{{"email", otherEmail}}, {}, {apiVersion});
    EXPECT_EQ(again.status, 429);
    EXPECT_EQ(errorCode(again), "over_email_send_rate_limit");
    EXPECT_EQ(errorCode(send("POST", "/auth/v1/recover", QJsonObject{{"email", "not an address"}})), "validation_failed");
    EXPECT_EQ(errorCode(send("POST", "/auth/v1/recover", QJsonObject{})), "validation_failed");

    // The link signs the user in, so that a new password can be set.
    const QUrl link(mail.at(0).toObject().value("link").toString());
    const HttpResponse session = get(link.path() + "?" + link.query(QUrl::FullyEncoded));
    ASSERT_EQ(session.status, 200);
    const QString token = object(session).value("access_token").toString();
    EXPECT_EQ(send("PUT", "/auth/v1/user", QJsonObject{{"password", "brand-new-pass"}}, token).status, 200);
    EXPECT_EQ(send("POST", "/auth/v1/token?grant_type=password", credentials(otherEmail, "brand-new-pass")).status, 200);
}

TEST_F(AuthTest, PasswordChangeRules)
{
    const QString token = otherToken();
    struct Case {
        const char *name;
        QString password;
        const char *code;
    } cases[] = {{"same", otherPassword, "same_password"}, {"weak", QStringLiteral("abc"), "weak_password"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse r = send("PUT", "/auth/v1/user", QJsonObject{{"password", c.password}}, token, {apiVersion});
        EXPECT_EQ(r.status, 422);
        EXPECT_EQ(errorCode(r), c.code);
    }
    EXPECT_EQ(errorCode(send("PUT", "/auth/v1/user", QJsonObject{{"password", "changed-pass"}})), "no_authorization");
    EXPECT_EQ(send("PUT", "/auth/v1/user", QJsonObject{{"password", "changed-pass"}}, devstack().anonKey()).status, 403);

    const HttpResponse changed = send("PUT", "/auth/v1/user", QJsonObject{{"password", "changed-pass"}}, token);
    ASSERT_EQ(changed.status, 200);
    EXPECT_EQ(object(changed).value("email").toString(), otherEmail);
    EXPECT_EQ(errorCode(send("POST", "/auth/v1/token?grant_type=password", credentials(otherEmail, otherPassword))), "invalid_credentials");
    EXPECT_EQ(send("POST", "/auth/v1/token?grant_type=password", credentials(otherEmail, "changed-pass")).status, 200);
}

TEST_F(AuthTest, PasswordChangeKeepsTheCallingSessionAndEndsTheUsersOthers)
{
    const QJsonObject caller = signIn(otherEmail, otherPassword);
    const QJsonObject elsewhere = signIn(otherEmail, otherPassword);
    const QJsonObject demo = signIn(demoEmail, devstack().options().demoPassword);
    const QString token = caller.value("access_token").toString();
    ASSERT_EQ(send("PUT", "/auth/v1/user", QJsonObject{{"password", "changed-pass"}}, token).status, 200);

    // The caller goes on: its token, its refresh token, and a second change.
    EXPECT_EQ(object(get("/auth/v1/user", token)).value("email").toString(), otherEmail);
    const HttpResponse refreshed =
        send("POST", "/auth/v1/token?grant_type=refresh_token", QJsonObject{{"refresh_token", caller.value("refresh_token")}});
    ASSERT_EQ(refreshed.status, 200);
    EXPECT_EQ(send("PUT", "/auth/v1/user", QJsonObject{{"password", "changed-again"}}, object(refreshed).value("access_token").toString()).status,
              200);
    // The user's other session has ended; another user's has not.
    EXPECT_EQ(errorCode(get("/auth/v1/user", elsewhere.value("access_token").toString())), "session_not_found");
    EXPECT_EQ(errorCode(send("POST", "/auth/v1/token?grant_type=refresh_token", QJsonObject{{"refresh_token", elsewhere.value("refresh_token")}})),
              "refresh_token_not_found");
    EXPECT_EQ(get("/auth/v1/user", demo.value("access_token").toString()).status, 200);
}

TEST_F(AuthTest, GlobalSignOutEndsEverySessionOfTheUser)
{
    const QJsonObject first = signIn(otherEmail, otherPassword);
    const QJsonObject second = signIn(otherEmail, otherPassword);
    const QJsonObject demo = signIn(demoEmail, devstack().options().demoPassword);
    EXPECT_EQ(object(get("/auth/v1/user", first.value("access_token").toString())).value("email").toString(), otherEmail);

    Call logout;
    logout.method = "POST";
    logout.path = "/auth/v1/logout?scope=global";
    logout.bearer = first.value("access_token").toString();
    EXPECT_EQ(call(logout).status, 204);

    for (const QJsonObject &s : {first, second}) {
        EXPECT_EQ(errorCode(get("/auth/v1/user", s.value("access_token").toString())), "session_not_found");
        EXPECT_EQ(errorCode(send("POST", "/auth/v1/token?grant_type=refresh_token", QJsonObject{{"refresh_token", s.value("refresh_token")}})),
                  "refresh_token_not_found");
    }
    // Another user's session is untouched.
    EXPECT_EQ(get("/auth/v1/user", demo.value("access_token").toString()).status, 200);

    logout.bearer.reset();
    EXPECT_EQ(call(logout).status, 401);
}

TEST_F(AuthTest, EveryBackendRequestNeedsAKnownApiKey)
{
    struct Case {
        const char *name;
        QString apiKey;
        const char *message;
    } cases[] = {
        {"none", QString(), "No API key found in request"},
        {"garbage", QStringLiteral("not-a-key"), "Invalid API key"},
        {"a user's token", demoToken(), "Invalid API key"},
        {"signed with another secret", QStringLiteral("eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl"), "Invalid API key"},
    };
    for (const char *path : {"/rest/v1/desktop?select=*", "/auth/v1/user", "/storage/v1/object/avatars/x.png"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(path) + " " + c.name);
            Call k;
            k.path = QString::fromLatin1(path);
            k.apiKey = c.apiKey;
            const HttpResponse r = call(k);
            EXPECT_EQ(r.status, 401);
            EXPECT_EQ(object(r).value("message").toString(), c.message);
        }
    }
    // The client's built-in key is the devstack's anon key; the apikey may also come as a parameter.
    EXPECT_EQ(devstack().anonKey(), QString::fromLatin1(devstackAnonKey));
    Call inQuery;
    inQuery.path = "/rest/v1/desktop?select=*&apikey=" + devstack().anonKey();
    inQuery.apiKey = QString();
    EXPECT_EQ(call(inQuery).status, 200);
}
