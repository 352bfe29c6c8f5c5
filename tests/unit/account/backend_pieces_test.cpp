/*
 * Checks the building blocks of the backend layer one at a time: query text, error bodies, retry
 * rules, the session file and the session object. No request is sent; the inputs are literal
 * values and the results are compared directly. The session file test is the one that touches the
 * disk, and its steps build on each other: save, inspect the raw bytes, load, damage, load again,
 * remove.
 */
#include "services/backend/auth_session.h"
#include "services/backend/backend_call.h"
#include "services/backend/backend_error.h"
#include "services/backend/postgrest_query.h"
#include "services/backend/session_storage.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

TEST(PostgrestQueryTest, FiltersAreEncodedTheWayTheServerDecodesThem)
{
    // Only the query text is built here, so a null first argument is enough.
    PostgrestQuery query(nullptr, QStringLiteral("notification"));
    query.eq(QStringLiteral("to_id"), QStringLiteral("a b+c&d=e"))
        .isNull(QStringLiteral("acked"))
        .in(QStringLiteral("id"), {QStringLiteral("1"), QStringLiteral("2")})
        .order(QStringLiteral("created_at"), false)
        .limit(1);
    // A blank is sent as a plus, so a literal plus has to become %2B; a bare & or = would split
    // the value into further parameters. The brackets and comma of the id list are encoded too.
    // Parameters keep the order of the calls.
    EXPECT_EQ(query.queryString(true),
              "select=*&to_id=eq.a+b%2Bc%26d%3De&acked=is.null&id=in.%281%2C2%29&order=created_at.desc&limit=1");
    // With false the select part is left out and the text starts at the first filter.
    EXPECT_EQ(query.queryString(false).startsWith("to_id="), true);

    // Commas and brackets delimit an in-list, so a value containing them is wrapped in quotes, and
    // inner quotes and backslashes get a backslash in front. An empty value becomes a pair of
    // quotes, otherwise it would vanish from the list.
    const QPair<QString, QString> quoting[] = {
        {"plain", "plain"},
        {"a,b", "\"a,b\""},
        {"(x)", "\"(x)\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"", "\"\""},
    };
    for (const auto &[value, quoted] : quoting)
        EXPECT_EQ(PostgrestQuery::quoteInValue(value), quoted) << value.toStdString();
}

TEST(BackendErrorTest, CodeAndMessageFromEveryBodyStyle)
{
    struct Case {
        int status;
        const char *body;
        const char *code;
        const char *message;
    };
    // The bodies show which field wins: error_code over a numeric code, statusCode over error, and
    // error when neither is there. A body that is not JSON becomes the message, with an empty
    // code.
    const Case cases[] = {
        {400, R"({"code":"invalid_credentials","message":"Invalid login credentials"})", "invalid_credentials", "Invalid login credentials"},
        {400, R"({"code":400,"error_code":"refresh_token_already_used","msg":"Invalid Refresh Token: Already Used"})",
         "refresh_token_already_used", "Invalid Refresh Token: Already Used"},
        {400, R"({"error":"invalid_grant","error_description":"Invalid login credentials"})", "invalid_grant", "Invalid login credentials"},
        {406, R"({"code":"PGRST116","message":"JSON object requested, multiple (or no) rows returned","details":null,"hint":null})",
         "PGRST116", "JSON object requested"},
        {400, R"({"statusCode":"409","error":"Duplicate","message":"The resource already exists"})", "409", "The resource already exists"},
        {502, "Bad Gateway", "", "Bad Gateway"},
    };
    for (const Case &c : cases) {
        const BackendError e = BackendError::fromResponse(c.status, QByteArray(c.body));
        // The status is the HTTP one, even where the body names another: the Duplicate case stays
        // 400 while its code is 409.
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.code(), c.code) << c.body;
        // A containment test, because the PGRST116 case lists just the beginning of its message.
        EXPECT_TRUE(e.message().contains(QLatin1String(c.message))) << e.message().toStdString();
    }
}

TEST(BackendCallTest, NetworkOnlyRetriesTimeOutsAndSocketErrors)
{
    const NetworkError timeout(NetworkError::Kind::Timeout, "t");
    const NetworkError socket(NetworkError::Kind::Socket, "s");
    const NetworkError client(NetworkError::Kind::HttpClient, "c");
    const StatusError status(503, {}, "503");
    const FormatError format("f");
    const StateError gone("gone");

    // HttpClient is a NetworkError as well, so the rule has to look at the kind and not merely at
    // the type.
    const RetryOptions networkOnly = BackendCall::upToOnNetworkErrors(3).retryOptions();
    EXPECT_EQ(networkOnly.maxAttempts, 3);
    EXPECT_TRUE(networkOnly.retryIf(timeout));
    EXPECT_TRUE(networkOnly.retryIf(socket));
    EXPECT_FALSE(networkOnly.retryIf(client));
    EXPECT_FALSE(networkOnly.retryIf(status));
    EXPECT_FALSE(networkOnly.retryIf(format));

    const RetryOptions any = BackendCall::upTo(8).retryOptions();
    EXPECT_EQ(any.maxAttempts, 8);
    // Pointers to the base class let errors of different types share one list without being
    // sliced.
    for (const std::exception *e : std::initializer_list<const std::exception *>{&timeout, &socket, &client, &status, &format})
        EXPECT_TRUE(any.retryIf(*e)) << e->what();
    EXPECT_FALSE(any.retryIf(gone)); // our own state, not the backend's

    EXPECT_EQ(BackendCall{}.timeout, durations.backendTimeout);
    EXPECT_EQ(BackendCall{}.attempts, 1);
}

TEST(SessionStorageTest, TheKeptSessionIsSealedWithTheDeviceKey)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session.bin"));
    const QByteArray key(32, '\x42');
    const QByteArray session = R"({"access_token":"eyJ.secret.token","refresh_token":"r-123456"})";
    EncryptedFileSessionStorage storage(path, key);
    // Before the first save there is no file, which reads as no session and not as an error.
    EXPECT_FALSE(storage.load().has_value());
    storage.save(session);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains("eyJ.secret.token"));
    EXPECT_FALSE(bytes.contains("r-123456"));
    EXPECT_EQ(file.permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
    file.close();

    EXPECT_EQ(storage.load(), session);
    // A wrong key gives no session rather than garbage or an exception.
    EXPECT_FALSE(EncryptedFileSessionStorage(path, QByteArray(32, '\x43')).load().has_value());
    // A damaged file holds no session.
    QByteArray damaged = bytes;
    // Flips the lowest bit of the middle byte; a single changed bit must be enough for load() to
    // reject the file.
    damaged[damaged.size() / 2] = char(damaged[damaged.size() / 2] ^ 0x01);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(damaged);
    file.close();
    EXPECT_FALSE(storage.load().has_value());
    storage.remove();
    EXPECT_FALSE(QFile::exists(path));
}

TEST(AuthSessionTest, ASessionNeedsItsTokensAndUser)
{
    const QJsonObject user{{"id", "u-1"}, {"email", "a@b.c"}, {"created_at", "2025-01-01T00:00:00Z"}};
    const QJsonObject full{{"access_token", "a"}, {"refresh_token", "r"}, {"token_type", "bearer"}, {"expires_in", 3600}, {"user", user}};
    const auto session = AuthSession::fromJson(full, 1000);
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->expiresAt, 4600); // from expires_in when expires_at is absent
    EXPECT_EQ(session->user.email, "a@b.c");
    // Reading back at time 5000 must still give 4600: the absolute expiry is what survives.
    // Counting expires_in from the new time would give 8600 and prolong the session with each
    // reload.
    EXPECT_EQ(AuthSession::fromJson(session->toJson(), 5000)->expiresAt, 4600);
    for (const char *missing : {"access_token", "refresh_token", "user"}) {
        QJsonObject partial = full;
        partial.remove(QLatin1String(missing));
        EXPECT_FALSE(AuthSession::fromJson(partial, 1000).has_value()) << missing;
    }
}
