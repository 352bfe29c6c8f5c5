#include "account_fixture.h"

#include "models/db_user_manager.h"
#include "services/backend/session_storage.h"
#include "services/local_db/local_store.h"
#include "services/local_db/user.h"
#include "utilities/async.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include "fixtures/test_namespaces.h"

using namespace std::chrono_literals;

namespace {

Timestamp at(const char *iso)
{
    return *Timestamp::parseIso(QString::fromLatin1(iso));
}

} // namespace

class UserManagerTest : public AccountTest {
protected:
    // Announces a sign-in and waits for the whole chain of the user manager.
    std::shared_ptr<User> runSignInChain(const AuthUser &user, bool recovered = false)
    {
        EventRecorder<UserLoadedFromSupabaseEvent> loaded;
        if (recovered)
            eventBus->fire(AuthRecoveredEvent{user});
        else
            eventBus->fire(LoginSucceededEvent{user});
        EXPECT_TRUE(loaded.waitFor(1));
        return loaded.events.isEmpty() ? nullptr : loaded.events.first().user;
    }

    std::shared_ptr<User> storedDemo(const QString &displayName)
    {
        auto user = std::make_shared<User>(QString::fromLatin1(demoId));
        user->displayName = displayName;
        user->email = QStringLiteral("old@varnok.test");
        user->darkMode = true;
        localStore->writeTxn([&] { localStore->put(user); });
        return user;
    }

    QVariantMap profileRow(const QString &id)
    {
        return backendRows(QStringLiteral("SELECT * FROM profiles WHERE id = ?"), {id}).value(0);
    }
};

TEST_F(UserManagerTest, FirstSignInOfANewAccountGetsOneRecordWithTheDefaultProfile)
{
    const QString email = QStringLiteral("new.person@varnok.test");
    const QString password = QStringLiteral("Fresh-Start-2026!");
    const BackendCall call = BackendCall::upToOnNetworkErrors(2);
    const AuthResponse signedUp = blockOn(supabase->signUp(email, password, call));
    ASSERT_TRUE(signedUp.session.has_value());
    const AuthUser backendUser = *supabase->currentUser();

    DbUserManager &manager = *dbUserManager;
    EXPECT_EQ(manager.state(), nullptr); // no local record of this account yet
    QSignalSpy changes(&manager, &DbUserManager::stateChanged);
    EventRecorder<UserLocallyLoadedEvent> locallyLoaded;
    const auto loaded = runSignInChain(backendUser);
    ASSERT_TRUE(loaded);

    // Locally: one record with the account's facts and the default profile.
    const auto users = localStore->getAll<User>();
    ASSERT_EQ(users.size(), 1);
    const auto user = users.first();
    EXPECT_EQ(user->supabaseId, backendUser.id);
    EXPECT_EQ(user->email, email);
    EXPECT_EQ(user->createAt, Timestamp::parseIso(backendUser.createdAt));
    EXPECT_EQ(user->displayName, "new.person");
    EXPECT_EQ(user->profileImageUrl, devstack().baseUrl().toString() + "/storage/v1/object/public/avatars/avatar_default.png");
    EXPECT_EQ(user->profileImageUrl, DbUserManager::defaultAvatarUrl());
    ASSERT_EQ(locallyLoaded.events.size(), 1);
    EXPECT_EQ(locallyLoaded.events.first().user->id, user->id);
    EXPECT_EQ(loaded->id, user->id);
    EXPECT_EQ(manager.state()->id, user->id);
    EXPECT_EQ(manager.state()->displayName, "new.person");
    EXPECT_GE(changes.count(), 2);

    // In the backend: the profile row, written in the background.
    EXPECT_TRUE(waitUntil([&] { return !profileRow(backendUser.id).isEmpty(); }));
    const QVariantMap row = profileRow(backendUser.id);
    EXPECT_EQ(row.value("username").toString(), "new.person");
    EXPECT_EQ(row.value("avatar_url").toString(), DbUserManager::defaultAvatarUrl());

    // The second announcement of the same sign-in merges; still one record.
    const auto again = runSignInChain(backendUser);
    ASSERT_TRUE(again);
    EXPECT_EQ(localStore->count<User>(), 1);
    EXPECT_EQ(again->id, user->id);
    EXPECT_EQ(again->displayName, "new.person");
    EXPECT_EQ(again->email, email);
    EXPECT_EQ(again->createAt, user->createAt);
}

TEST_F(UserManagerTest, AnExistingAccountIsMergedIntoItsLocalRecord)
{
    const AuthUser backendUser = signInDemo();
    const auto before = storedDemo(QStringLiteral("stale name"));
    DbUserManager &manager = *dbUserManager;
    ASSERT_TRUE(manager.state()); // the signed-in user's record, found at construction
    EXPECT_EQ(manager.state()->id, before->id);

    const qint64 mark = requestMark();
    const auto merged = runSignInChain(backendUser, true);
    ASSERT_TRUE(merged);
    EXPECT_EQ(localStore->count<User>(), 1);
    EXPECT_EQ(merged->id, before->id);
    EXPECT_EQ(merged->displayName, "demo");
    EXPECT_EQ(merged->email, demoEmail);
    EXPECT_EQ(merged->profileImageUrl, DbUserManager::defaultAvatarUrl());
    EXPECT_EQ(merged->updatedAt, at("2025-03-14T09:30:00Z"));
    EXPECT_EQ(merged->createAt, at("2025-03-14T09:26:53.589793Z"));
    EXPECT_TRUE(merged->darkMode); // not the backend's
    EXPECT_EQ(manager.state()->displayName, "demo");
    EXPECT_EQ(requestCount("POST", "/rest/v1/profiles", mark), 0); // an existing profile is not rewritten
    EXPECT_EQ(requestCount("POST", "/rest/v1/rpc/get_profile_from_uuid", mark), 1);
}

TEST_F(UserManagerTest, UpdateStateWithOnlyAnImageKeepsTheNameAndSendsBoth)
{
    const AuthUser backendUser = signInDemo();
    DbUserManager &manager = *dbUserManager;
    runSignInChain(backendUser);
    const auto before = manager.state();
    ASSERT_TRUE(before);

    int successes = 0;
    int failures = 0;
    const QString image = devstack().baseUrl().toString() + QStringLiteral("/storage/v1/object/public/avatars/") + demoId + "/new.png";
    QSignalSpy changes(&manager, &DbUserManager::stateChanged);
    blockOn(manager.updateState(std::nullopt, image, [&] { ++successes; }, [&] { ++failures; }));
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_NE(manager.state(), before); // a new value is published
    EXPECT_EQ(manager.state()->displayName, "demo");
    EXPECT_EQ(manager.state()->profileImageUrl, image);
    const auto stored = localStore->get<User>(before->id);
    EXPECT_EQ(stored->displayName, "demo");
    EXPECT_EQ(stored->profileImageUrl, image);
    const QVariantMap row = profileRow(QString::fromLatin1(demoId));
    EXPECT_EQ(row.value("username").toString(), "demo");
    EXPECT_EQ(row.value("avatar_url").toString(), image);
    EXPECT_GT(Timestamp::parseIso(row.value("updated_at").toString()).value_or(Timestamp()), at("2025-03-14T09:30:00Z"));

    // The backend refusing three times: the local change stays, onFail is told.
    addFault("/rest/v1/profiles", "POST", 503);
    const qint64 mark = requestMark();
    blockOn(manager.updateState(QStringLiteral("Renamed"), std::nullopt, [&] { ++successes; }, [&] { ++failures; }));
    EXPECT_EQ(successes, 1);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(requestCount("POST", "/rest/v1/profiles", mark), 3);
    EXPECT_EQ(manager.state()->displayName, "Renamed");
    EXPECT_EQ(manager.state()->profileImageUrl, image);
    EXPECT_EQ(profileRow(QString::fromLatin1(demoId)).value("username").toString(), "demo");
    EXPECT_TRUE(waitForLogLine("DBUserManager updateState to supabase database failed."));

    // Without a state nothing happens and nobody is called.
    manager.setState(nullptr);
    blockOn(manager.updateState(QStringLiteral("x"), std::nullopt, [&] { ++successes; }, [&] { ++failures; }));
    EXPECT_EQ(successes + failures, 2);
}

TEST_F(UserManagerTest, MergeFailuresLeaveTheLocalRecordAsItWas)
{
    const AuthUser backendUser = signInDemo();
    DbUserManager &manager = *dbUserManager;
    struct Case {
        const char *name;
        std::function<void()> fault;
        const char *logLine;
        int profileSelects;
    };
    const std::vector<Case> cases = {
        {"profile select 5xx", [&] { addFault("/rest/v1/profiles", "GET", 503); }, "err on updateProfileFromSupabaseOrUpsertForNewUser", 3},
        {"profile select time-out", [&] { addDelay("/rest/v1/profiles", "GET", 2000); }, "err on updateProfileFromSupabaseOrUpsertForNewUser", 3},
        {"profile select garbled", [&] { addMalformed("/rest/v1/profiles", "GET"); }, "err on updateProfileFromSupabaseOrUpsertForNewUser", 3},
        {"procedure 5xx", [&] { addFault("/rest/v1/rpc/get_profile_from_uuid", "POST", 502); }, "Error updating profile from supabase", 1},
        {"procedure garbled", [&] { addMalformed("/rest/v1/rpc/get_profile_from_uuid", "POST"); }, "Error updating profile from supabase", 1},
        {"procedure with an unreadable created_at",
         [&] { backendRows(QStringLiteral("UPDATE auth_users SET created_at = 'yesterday' WHERE id = ?"), {QString::fromLatin1(demoId)}); },
         "Error updating profile from supabase", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        devstack().reset();
        localStore->writeTxn([&] {
            for (const auto &u : localStore->getAll<User>())
                localStore->deleteById<User>(u->id);
        });
        const auto before = storedDemo(QStringLiteral("kept name"));
        c.fault();
        const qint64 mark = requestMark();
        const auto after = runSignInChain(backendUser);
        ASSERT_TRUE(after); // the chain goes on with the record as it was
        EXPECT_EQ(after->id, before->id);
        EXPECT_EQ(after->displayName, "kept name");
        EXPECT_EQ(after->email, "old@varnok.test");
        EXPECT_EQ(localStore->count<User>(), 1);
        EXPECT_EQ(requestCount("GET", "/rest/v1/profiles", mark), c.profileSelects);
        EXPECT_EQ(requestCount("POST", "/rest/v1/profiles", mark), 0); // a failed select never looks like a new account
        EXPECT_TRUE(waitForLogLine(QString::fromLatin1(c.logLine)));
        EXPECT_EQ(manager.state()->displayName, "kept name");
    }

    // The backend not there at all.
    devstack().faults().clear();
    restartClient(deadBackendUrl());
    const auto after = runSignInChain(backendUser);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->displayName, "kept name");
    EXPECT_TRUE(waitForLogLine("err on updateProfileFromSupabaseOrUpsertForNewUser"));
}

TEST_F(UserManagerTest, DefaultProfileOnlyForTheSignedInUserAndItsNameFromTheEmail)
{
    signInDemo();
    DbUserManager &manager = *dbUserManager;
    manager.setUserDefaultProfileWithId(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    EXPECT_TRUE(waitForLogLine("Only allowed for newly registered user setup on 1st login."));
    EXPECT_EQ(localStore->count<User>(), 0);
    spinFor(100ms);
    EXPECT_TRUE(backendRows(QStringLiteral("SELECT * FROM profiles WHERE id = ?"), {QStringLiteral("11111111-2222-3333-4444-555555555555")})
                    .isEmpty());

    // A kept session whose e-mail has no "@": the whole text is the name. The
    // backend refuses the made-up token, so the background write fails and is
    // logged; the local record is written anyway.
    const QJsonObject session{{"access_token", "not-a-jwt"},
                              {"refresh_token", "r"},
                              {"token_type", "bearer"},
                              {"expires_in", 3600},
                              {"expires_at", QDateTime::currentSecsSinceEpoch() + 3600},
                              {"user", QJsonObject{{"id", "99999999-8888-7777-6666-555555555555"}, {"email", "localonly"}}}};
    auto storage = std::make_unique<MemorySessionStorage>();
    storage->save(QJsonDocument(session).toJson());
    // The holder keeps the client it was made with: it goes before the client.
    dbUserManager.resetForTests();
    supabase.resetForTests();
    supabase.set(std::make_unique<SupabaseClient>(BackendConfig{devstack().baseUrl(), devstack().anonKey()}, std::move(storage)));
    blockOn(supabase->initialize());
    dbUserManager->setUserDefaultProfileWithId(QStringLiteral("99999999-8888-7777-6666-555555555555"));
    const auto user = localStore->userBySupabaseId(QStringLiteral("99999999-8888-7777-6666-555555555555"));
    ASSERT_TRUE(user);
    EXPECT_EQ(user->displayName, "localonly");
    EXPECT_EQ(user->profileImageUrl, DbUserManager::defaultAvatarUrl());
    EXPECT_TRUE(waitForLogLine("failed to setup initial profile for [99999999-8888-7777-6666-555555555555]"));
}

TEST_F(UserManagerTest, ALoadThatFailsAnnouncesNothingForTheNewAccount)
{
    const AuthUser backendUser = signInDemo();
    DbUserManager &manager = *dbUserManager;
    // The state is still an earlier account's record when this load fails.
    auto earlier = std::make_shared<User>(QStringLiteral("aaaaaaaa-0000-0000-0000-000000000001"));
    localStore->writeTxn([&] { localStore->put(earlier); });
    manager.setState(earlier);
    EventRecorder<UserLocallyLoadedEvent> locallyLoaded;
    AuthUser broken = backendUser;
    broken.createdAt = QStringLiteral("not a time");
    eventBus->fire(LoginSucceededEvent{broken});
    EXPECT_TRUE(waitForLogLine("Error loading user locally "));
    spinFor(100ms);
    EXPECT_TRUE(locallyLoaded.events.isEmpty());
    EXPECT_EQ(manager.state()->id, earlier->id);

    // With no state at all the null state is reported.
    manager.setState(nullptr);
    eventBus->fire(LoginSucceededEvent{broken});
    EXPECT_TRUE(waitForLogLine("DbUserManager state is null after user locally load."));
    EXPECT_TRUE(locallyLoaded.events.isEmpty());
}

TEST_F(UserManagerTest, AManagerDestroyedMidMergeLeavesNoWorkBehind)
{
    const AuthUser backendUser = signInDemo();
    storedDemo(QStringLiteral("kept name"));
    EventRecorder<UserLoadedFromSupabaseEvent> loaded;
    addDelay("/rest/v1/profiles", "GET", 300, 1);
    (void)*dbUserManager;
    eventBus->fire(LoginSucceededEvent{backendUser});
    EXPECT_TRUE(waitUntil([&] { return requestCount("GET", "/rest/v1/profiles") == 1; }));
    dbUserManager.resetForTests();
    spinFor(600ms);
    EXPECT_TRUE(loaded.events.isEmpty());
    EXPECT_EQ(localStore->userBySupabaseId(QString::fromLatin1(demoId))->displayName, "kept name");
    EXPECT_EQ(requestCount("POST", "/rest/v1/rpc/get_profile_from_uuid"), 0);

    // A new manager works as before.
    (void)*dbUserManager;
    const auto merged = runSignInChain(backendUser);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->displayName, "demo");
}
