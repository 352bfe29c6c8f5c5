/*
 * Exercises the global Supabase client against the devstack: the sealed session file, sign-in and
 * sign-out, token refresh, table calls, procedures and storage. A typical test injects faults,
 * takes a request mark, runs one call to its end with blockOn, then compares three things: the
 * result or error, the number of requests the backend saw, and the auth events announced.
 * failureOf and errorCode turn an exception into a short text that can be compared. The request
 * counts matter as much as the results, since they show whether a call was retried, repeated after
 * a refresh or sent once.
 */
#include "account_fixture.h"

#include "services/backend/backend_error.h"
#include "services/backend/session_storage.h"
#include "utilities/async.h"
#include "utilities/http_client.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include "fixtures/test_namespaces.h"

using namespace std::chrono_literals;

namespace {

// The auth-state events a client announced, by name.
class AuthEvents {
public:
    // Hears what is announced from here on, so its place in a test matters: created after
    // signInDemo, it does not contain that SIGNED_IN.
    explicit AuthEvents(SupabaseClient &client)
    {
        QObject::connect(&client, &SupabaseClient::authStateChanged, &m_context,
                         [this](AuthChangeEvent e, const std::optional<AuthSession> &) { names << authChangeEventName(e); });
    }
    QStringList names;

private:
    // Receiver of the connection. Being declared last it is destroyed first, which cuts the
    // connection before the list the lambda writes to goes away.
    QObject m_context;
};

// The pointer must hold an exception, since rethrowing null is undefined. A service error gives
// the service's own code; failures without one are mapped to fixed words.
QString errorCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const BackendError &e) {
        return e.code();
    } catch (const NetworkError &e) {
        return e.kind() == NetworkError::Kind::Timeout ? QStringLiteral("timeout") : QStringLiteral("network");
    } catch (const FormatError &) {
        return QStringLiteral("format");
    } catch (...) {
        return QStringLiteral("other");
    }
}

// Turns the outcome of a task into a value: null when it succeeded, whose result is dropped, or
// else the exception it ended with.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    try {
        blockOn(std::move(task));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

// Takes its arguments by value because a coroutine keeps its parameters in its own frame. A
// reference to a caller's temporary string would dangle once the coroutine is suspended.
QCoro::Task<QJsonArray> selectNotificationsFrom(QString userId, BackendCall call)
{
    PostgrestQuery query = supabase->from(QStringLiteral("notification"));
    query.eq(QStringLiteral("from_id"), userId).isNull(QStringLiteral("acked"));
    // The query is a local of this coroutine, so it stays alive until the answer is there, even if
    // the caller keeps just the task.
    QCoro::Task<QJsonArray> task = query.select(call);
    co_return co_await std::move(task);
}

// Sends no filter at all, so the rows that come back are those the backend lets the current token
// see.
QCoro::Task<QJsonArray> selectProfiles(BackendCall call)
{
    PostgrestQuery query = supabase->from(QStringLiteral("profiles"));
    QCoro::Task<QJsonArray> task = query.select(call);
    co_return co_await std::move(task);
}

} // namespace

using BackendClientTest = AccountTest;

TEST_F(BackendClientTest, SignInKeepsASealedSessionThatANewClientRestores)
{
    AuthEvents events(*supabase);
    const AuthUser user = signInDemo();
    EXPECT_EQ(user.id, demoId);
    EXPECT_EQ(supabase->currentUser()->email, demoEmail);
    EXPECT_EQ(supabase->currentUser()->createdAt, "2025-03-14T09:26:53.589793Z");
    EXPECT_EQ(events.names, QStringList{"SIGNED_IN"});
    // Kept for the comparison after the restart: the same token there means the session was read
    // from the file and not fetched anew.
    const QString accessToken = supabase->currentSession()->accessToken;

    // The session file holds no token in the clear and opens only with the device key.
    QFile file(sessionFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray sealed = file.readAll();
    EXPECT_FALSE(sealed.contains(accessToken.toUtf8()));
    EXPECT_FALSE(sealed.contains(supabase->currentSession()->refreshToken.toUtf8()));
    // A file sealed with another key is reported as no session, not as an exception, so a client
    // that meets one can simply start signed out.
    EXPECT_FALSE(EncryptedFileSessionStorage(sessionFile(), QByteArray(32, '\x01')).load().has_value());

    // A restart of the client objects finds the same session and uses it.
    restartClient();
    ASSERT_TRUE(supabase->currentSession().has_value());
    EXPECT_EQ(supabase->currentSession()->accessToken, accessToken);
    EXPECT_EQ(supabase->currentUser()->id, demoId);
    const qint64 mark = requestMark();
    const QJsonArray rows = blockOn(selectProfiles(BackendCall::upTo(3)));
    ASSERT_EQ(rows.size(), 1); // row security shows only the signed-in user's own profile
    EXPECT_EQ(rows.at(0).toObject().value("id").toString(), demoId);
    EXPECT_EQ(requestCount("POST", "/auth/v1/token", mark), 0); // no refresh was needed

    // A client on another device's key starts signed out.
    auto stranger = std::make_unique<SupabaseClient>(BackendConfig{devstack().baseUrl(), devstack().anonKey()},
                                                     std::make_unique<EncryptedFileSessionStorage>(sessionFile(), QByteArray(32, '\x02')));
    blockOn(stranger->initialize());
    EXPECT_FALSE(stranger->currentSession().has_value());
}

TEST_F(BackendClientTest, SignInFailuresAndWhatIsRetried)
{
    // Wrong password: the service's code, one attempt, no session.
    qint64 mark = requestMark();
    const BackendCall networkOnly = BackendCall::upToOnNetworkErrors(3);
    // A refusal is an answer and not a network error, so the three allowed attempts do not apply
    // and one request is seen.
    EXPECT_EQ(errorCode(failureOf(supabase->signInWithPassword(QString::fromLatin1(demoEmail), QStringLiteral("wrong"), networkOnly))),
              "invalid_credentials");
    EXPECT_EQ(requestCount("POST", "/auth/v1/token", mark), 1);
    EXPECT_FALSE(supabase->currentSession().has_value());

    // "On network errors": a 503 is not retried, a time-out is, up to 3 attempts.
    mark = requestMark();
    addFault("/auth/v1/token", "POST", 503, 1);
    // Injecting a fault sends nothing by itself; the count must still be 0 before the call.
    EXPECT_EQ(requestCount("POST", "/auth/v1/token", mark), 0);
    // Just the number of requests is of interest here. The fault was good for one request, so a
    // retry would have signed in and shown up as a second one.
    failureOf(supabase->signInWithPassword(QString::fromLatin1(demoEmail), demoPassword(), networkOnly));
    EXPECT_EQ(requestCount("POST", "/auth/v1/token", mark), 1);

    mark = requestMark();
    // Each delay outlasts the 600 ms limit, so all three attempts use up one delay and time out.
    addDelay("/auth/v1/token", "POST", 2000, 3);
    EXPECT_EQ(errorCode(failureOf(supabase->signInWithPassword(QString::fromLatin1(demoEmail), demoPassword(), networkOnly))), "timeout");
    EXPECT_EQ(requestCount("POST", "/auth/v1/token", mark), 3);

    // Two time-outs, then the answer: the caller only sees the session.
    devstack().faults().clear();
    // Attempts one and two meet a delay and time out, the third is answered normally. With a third
    // delay the call would fail as above.
    addDelay("/auth/v1/token", "POST", 2000, 2);
    const BackendCall call = BackendCall::upToOnNetworkErrors(3);
    const QString email = QStringLiteral("  demo@varnok.test "); // trimmed by the client
    const AuthResponse answer = blockOn(supabase->signInWithPassword(email, demoPassword(), call));
    ASSERT_TRUE(answer.session.has_value());
    EXPECT_EQ(answer.user->id, demoId);
}

TEST_F(BackendClientTest, TableCallsRetryEveryFailureUpToTheirAttempts)
{
    signInDemo();
    // One row of the table: the attempts allowed, whether rows come back in the end, and the GET
    // requests expected at the backend. An empty error text means that the code is not compared.
    struct Case {
        const char *name;
        std::function<void()> fault;
        int attempts;
        bool succeeds;
        int requests;
        const char *error;
    };
    // The faults are stored as functions and not added here, because each round clears the list
    // before it adds its own. For the single garbled answer, request one cannot be parsed and
    // request two brings the rows: 2 requests although 3 were allowed.
    const std::vector<Case> cases = {
        {"two 503 then rows", [&] { addFault("/rest/v1/profiles", "GET", 503, 2); }, 3, true, 3, ""},
        {"503 every time", [&] { addFault("/rest/v1/profiles", "GET", 503); }, 3, false, 3, ""},
        {"a 4xx is retried too", [&] { addFault("/rest/v1/profiles", "GET", 409); }, 2, false, 2, ""},
        {"garbled answer then rows", [&] { addMalformed("/rest/v1/profiles", "GET", 1); }, 3, true, 2, ""},
        {"garbled every time", [&] { addMalformed("/rest/v1/profiles", "GET"); }, 3, false, 3, "format"},
        {"time-outs", [&] { addDelay("/rest/v1/profiles", "GET", 2000); }, 3, false, 3, "timeout"},
        {"one attempt", [&] { addFault("/rest/v1/profiles", "GET", 500); }, 1, false, 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        devstack().faults().clear();
        c.fault();
        // Taken for each round, so the requests of earlier rounds and of the sign-in are left out.
        const qint64 mark = requestMark();
        const auto error = failureOf(selectProfiles(BackendCall::upTo(c.attempts)));
        EXPECT_EQ(error == nullptr, c.succeeds);
        if (*c.error) {
            EXPECT_EQ(errorCode(error), c.error);
        }
        EXPECT_EQ(requestCount("GET", "/rest/v1/profiles", mark), c.requests);
    }
    devstack().faults().clear();

    // A backend that is not there: socket errors, retried, then given to the caller.
    restartClient(deadBackendUrl());
    // A refused connection comes back at once and is told apart from a time-out by its kind.
    EXPECT_EQ(errorCode(failureOf(selectProfiles(BackendCall::upTo(3)))), "network");
}

TEST_F(BackendClientTest, AnExpiredAccessTokenIsRefreshedWithoutTheCallerNoticing)
{
    // The token lifetime is an option given when a devstack is made, so the fixture's one is
    // replaced. It goes first because both use the same state folder.
    devstack().stop();
    m_devstack.reset();
    DevstackOptions options = DevstackOptions::defaults();
    options.stateDir = m_state.path();
    options.port = 0;
    options.tokenLifetimeSeconds = 2;
    m_devstack = std::make_unique<Devstack>(options);
    ASSERT_TRUE(m_devstack->start());
    // The new devstack may have another port, so the global client has to be made again with its
    // address.
    restartClient();
    // No refresh ahead of time: the token really expires under the client.
    supabase->refreshMargin = std::chrono::seconds(-60);
    signInDemo();
    AuthEvents events(*supabase);
    const QString firstToken = supabase->currentSession()->accessToken;
    // The token lives 2 seconds and is over after 3. With a margin of -60 the client would refresh
    // by itself only about a minute after expiry, so the next call goes out with the dead token.
    spinFor(3s);

    const qint64 mark = requestMark();
    // One attempt is enough: the repeat after a refresh does not count as a retry, which is why
    // two GET requests are seen for upTo(1).
    const QJsonArray rows = blockOn(selectProfiles(BackendCall::upTo(1)));
    EXPECT_EQ(rows.size(), 1);
    EXPECT_EQ(requestCount("GET", "/rest/v1/profiles", mark), 2); // 401, then the repeat
    EXPECT_EQ(requestCount("POST", "/auth/v1/token", mark), 1);
    EXPECT_NE(supabase->currentSession()->accessToken, firstToken);
    EXPECT_EQ(events.names, QStringList{"TOKEN_REFRESHED"});

    // The same for storage, whose expired-token answer is a 400.
    spinFor(3s);
    const QString bucket = QStringLiteral("avatars");
    const QString name = QStringLiteral("%1/after-expiry.png").arg(demoId);
    const QString type = QStringLiteral("image/png");
    // A failure would throw out of blockOn and fail the test, so getting past this line means the
    // upload was repeated with a new token.
    blockOn(supabase->upload(bucket, name, QByteArray("png"), type, BackendCall::upTo(1)));
    EXPECT_EQ(events.names.size(), 2);

    // Ahead of time: with the usual margin, every call finds a token about to
    // expire and refreshes it first; concurrent calls share one refresh.
    supabase->refreshMargin = std::chrono::seconds(90);
    const qint64 before = requestMark();
    // A QCoro task starts running when it is called, not when it is awaited. Both calls are
    // therefore under way before the first blockOn, and the second meets the refresh the first one
    // began.
    auto a = selectProfiles(BackendCall::upTo(1));
    auto b = selectProfiles(BackendCall::upTo(1));
    EXPECT_EQ(blockOn(std::move(a)).size(), 1);
    EXPECT_EQ(blockOn(std::move(b)).size(), 1);
    EXPECT_EQ(requestCount("POST", "/auth/v1/token", before), 1);
    EXPECT_EQ(requestCount("GET", "/rest/v1/profiles", before), 2);
}

TEST_F(BackendClientTest, TheTickerRefreshesAheadOfExpiry)
{
    signInDemo();
    // A client with a short period, restoring the kept session; with this
    // margin every session is "about to expire".
    auto client = newClient();
    // Both values are set before initialize, so the first check of the restored session already
    // uses them.
    client->tickerInterval = 100ms;
    client->refreshMargin = std::chrono::seconds(3600 + 60);
    AuthEvents clientEvents(*client);
    blockOn(client->initialize()); // the kept session is refreshed right away
    // The refresh comes first, so that the session announced as the initial one is already the new
    // one.
    EXPECT_EQ(clientEvents.names, (QStringList{"TOKEN_REFRESHED", "INITIAL_SESSION"}));
    // One of the three comes from initialize, so at least two are the ticker's. They keep coming
    // because a fresh token falls within this margin too.
    EXPECT_TRUE(waitUntil([&] { return clientEvents.names.count("TOKEN_REFRESHED") >= 3; }, 5s));
    EXPECT_FALSE(clientEvents.names.contains("SIGNED_OUT"));
}

TEST_F(BackendClientTest, ARefusedRefreshSignsOut)
{
    signInDemo();
    AuthEvents events(*supabase);
    // The backend away or failing: the session stays for a later try.
    addFault("/auth/v1/token", "POST", 503, 1);
    // A refresh that gets no verdict ends without an exception. Each fault lasts for one request,
    // so a second attempt would have succeeded and announced TOKEN_REFRESHED; the empty event list
    // below shows that there was none.
    blockOn(supabase->refreshSession());
    addFault("/auth/v1/token", "POST", 500, 1);
    blockOn(supabase->refreshSession());
    addDelay("/auth/v1/token", "POST", 2000, 1);
    blockOn(supabase->refreshSession());
    EXPECT_TRUE(supabase->currentSession().has_value());
    EXPECT_TRUE(QFile::exists(sessionFile()));
    EXPECT_TRUE(events.names.isEmpty());

    // Another device signs the account out everywhere: the refresh token is dead.
    const QString copy = sessionFile() + QStringLiteral(".other");
    // The other client works on a copy, because signing out deletes the session file and would
    // otherwise take away the one the first client is tested on.
    ASSERT_TRUE(QFile::copy(sessionFile(), copy));
    auto other = newClient({}, copy);
    blockOn(other->initialize());
    blockOn(other->signOut());

    // This time the backend answers and says no, unlike the outages above, so the session and its
    // file are given up.
    blockOn(supabase->refreshSession());
    EXPECT_FALSE(supabase->currentSession().has_value());
    EXPECT_FALSE(QFile::exists(sessionFile()));
    EXPECT_EQ(events.names, QStringList{"SIGNED_OUT"});
    EXPECT_TRUE(waitForLogLine("session refresh refused, signed out"));

    // And a restart finds nothing to restore.
    restartClient();
    EXPECT_FALSE(supabase->currentSession().has_value());
}

TEST_F(BackendClientTest, SignOutForgetsAtOnceEvenWhenTheServerIsAway)
{
    signInDemo();
    AuthEvents events(*supabase);
    addFault("/auth/v1/logout", "POST", 503, 1);
    // The task runs up to its first wait as soon as it is called, and the local session is dropped
    // within that stretch.
    auto task = supabase->signOut();
    // Not awaited: the session is already gone.
    EXPECT_FALSE(supabase->currentSession().has_value());
    EXPECT_FALSE(QFile::exists(sessionFile()));
    EXPECT_EQ(events.names, QStringList{"SIGNED_OUT"});
    // Forgetting locally does not hide the server's failure: whoever awaits the task still gets
    // it.
    EXPECT_NE(failureOf(std::move(task)), nullptr);
}

TEST_F(BackendClientTest, ProceduresStorageAndFilters)
{
    // Procedures answer bare values and rows; anonymous callers may ask email_been.
    const QString fn = QStringLiteral("email_been");
    QJsonObject arguments{{QStringLiteral("input_email"), QString::fromLatin1(demoEmail)}};
    EXPECT_EQ(blockOn(supabase->rpc(fn, arguments, BackendCall::upTo(3))), QJsonValue(true));
    arguments[QStringLiteral("input_email")] = QStringLiteral("nobody@varnok.test");
    EXPECT_EQ(blockOn(supabase->rpc(fn, arguments, BackendCall::upTo(3))), QJsonValue(false));

    signInDemo();
    const QString profileFn = QStringLiteral("get_profile_from_uuid");
    const QJsonObject uuid{{QStringLiteral("input_uuid"), QString::fromLatin1(demoId)}};
    const QJsonValue account = blockOn(supabase->rpc(profileFn, uuid, BackendCall::upTo(3)));
    EXPECT_EQ(account.toObject().value("email").toString(), demoEmail);
    EXPECT_TRUE(account.toObject().contains("created_at"));

    const QString unknownFn = QStringLiteral("no_such_function");
    EXPECT_EQ(errorCode(failureOf(supabase->rpc(unknownFn, QJsonObject{}, BackendCall::upTo(1)))), "PGRST202");

    // Values that need quoting or encoding reach the server intact.
    PostgrestQuery query = supabase->from(QStringLiteral("desktop"));
    // Commas, brackets and quotes have a meaning inside a list filter. Unquoted, the second value
    // would fall apart into several. Descending order with a limit of 1 leaves the newest row.
    query.in(QStringLiteral("description"), {QStringLiteral("windows"), QStringLiteral("a, (b)"), QStringLiteral("say \"hi\"")})
        .order(QStringLiteral("created_at"), false)
        .limit(1);
    const QJsonArray newest = blockOn(query.select(BackendCall::upTo(1)));
    ASSERT_EQ(newest.size(), 1);
    EXPECT_EQ(newest.at(0).toObject().value("version").toString(), "1.1.0");
    PostgrestQuery both = supabase->from(QStringLiteral("desktop"));
    both.eq(QStringLiteral("description"), QStringLiteral("windows"));
    // More than one row is an error for maybeSingle, while no row at all is an empty optional, as
    // the next query shows.
    EXPECT_THROW(blockOn(both.maybeSingle(BackendCall::upTo(1))), FormatError);
    PostgrestQuery none = supabase->from(QStringLiteral("desktop"));
    // Sent as it is, the ampersand would end the parameter and the plus sign would be read as a
    // space.
    none.eq(QStringLiteral("description"), QStringLiteral("amiga & co+1"));
    EXPECT_FALSE(blockOn(none.maybeSingle(BackendCall::upTo(1))).has_value());

    // Storage: upload with the user's token, then the public address serves it.
    const QString bucket = QStringLiteral("avatars");
    const QString name = QStringLiteral("%1/me.png").arg(demoId);
    const QString type = QStringLiteral("image/png");
    // The first byte is not valid UTF-8 on its own, so a conversion to text anywhere on the way
    // would change the body compared below.
    blockOn(supabase->upload(bucket, name, QByteArray("\x89PNG-bytes"), type, BackendCall::upTo(3)));
    // A second upload under the same name is refused instead of replacing the first; the body
    // served later is still the first one.
    EXPECT_EQ(errorCode(failureOf(supabase->upload(bucket, name, QByteArray("again"), type, BackendCall::upTo(1)))), "409");
    const QString url = supabase->publicUrl(bucket, name);
    EXPECT_EQ(url, devstack().baseUrl().toString() + "/storage/v1/object/public/avatars/" + demoId + "/me.png");
    // A plain client without any session, which shows that the public address needs no token.
    HttpClient http;
    const HttpResponse served = blockOn(http.send(HttpRequest::get(QUrl(url), 5s)));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, QByteArray("\x89PNG-bytes"));
}

TEST_F(BackendClientTest, TheUnboundCheckSeesTheUsersOwnPendingNotifications)
{
    signInDemo();
    const QJsonArray rows = blockOn(selectNotificationsFrom(QString::fromLatin1(demoId), BackendCall::upTo(3)));
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = rows.at(0).toObject();
    EXPECT_EQ(row.value("to_id").toString(), "0b6f1d3e-2a4c-4f7e-9d1b-000000000041");
    // The payload column holds JSON as text, so it is parsed a second time after the row itself.
    const QJsonObject payload = QJsonDocument::fromJson(row.value("payload").toString().toUtf8()).object();
    EXPECT_EQ(payload.value("event").toString(), "unbound-with-Host");

    // Once acknowledged by its addressee it no longer counts.
    backendRows(QStringLiteral("UPDATE notification SET acked = 1 WHERE from_id = ?"), {QString::fromLatin1(demoId)});
    // The query asks for rows whose acked is null, so setting it to 1 takes the row out.
    EXPECT_TRUE(blockOn(selectNotificationsFrom(QString::fromLatin1(demoId), BackendCall::upTo(3))).isEmpty());
}
