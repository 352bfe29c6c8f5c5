#include "account_fixture.h"

#include "models/db_notification_manager.h"
#include "models/db_user_manager.h"
#include "utilities/async.h"
#include "utilities/logger.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include "fixtures/test_namespaces.h"

using namespace std::chrono_literals;

using SecretsTest = AccountTest;

TEST_F(SecretsTest, NoPasswordOrTokenInALogLineOrInTheClearOnDisk)
{
    QStringList secrets{demoPassword()};
    auto collect = [&](AuthChangeEvent, const std::optional<AuthSession> &session) {
        if (session)
            secrets << session->accessToken << session->refreshToken;
    };
    QObject context;
    QObject::connect(&*supabase, &SupabaseClient::authStateChanged, &context, collect);

    // A wrong password, then the real one, the whole sign-in chain, a refresh,
    // a new password and a restart of the client on the kept session.
    const QString wrong = QStringLiteral("Wrong-Password-4711");
    secrets << wrong;
    const BackendCall call = BackendCall::upToOnNetworkErrors(3);
    EXPECT_ANY_THROW(blockOn(supabase->signInWithPassword(QString::fromLatin1(demoEmail), wrong, call)));
    const AuthUser user = signInDemo();
    (void)*dbUserManager;
    (void)*dbNotificationManager;
    EventRecorder<UserLoadedFromSupabaseEvent> loaded;
    eventBus->fire(LoginSucceededEvent{user});
    ASSERT_TRUE(loaded.waitFor(1));
    ASSERT_TRUE(waitUntil([&] { return dbNotificationManager->state().size() == 2; }));
    blockOn(supabase->refreshSession());
    const QString newPassword = QStringLiteral("Another-Secret-2026!");
    secrets << newPassword;
    blockOn(supabase->updatePassword(newPassword, BackendCall::upTo(2)));
    restartClient();
    QObject::connect(&*supabase, &SupabaseClient::authStateChanged, &context, collect);
    blockOn(supabase->refreshSession());
    ASSERT_GE(secrets.size(), 8);

    // Careless code that logs the whole session and the request it signs in with.
    logger->i(QString::fromUtf8(QJsonDocument(supabase->currentSession()->toJson()).toJson()));
    logger->w(QStringLiteral("signing in with {\"email\":\"demo@varnok.test\",\"password\":\"%1\"}").arg(newPassword));
    logger->e(QStringLiteral("refresh failed for ") + supabase->currentSession()->refreshToken);
    // A failure path that logs at error level.
    addFault("/rest/v1/profiles", "POST", 503);
    blockOn(dbUserManager->updateState(QStringLiteral("Renamed")));

    ASSERT_TRUE(waitForLogLine("DBUserManager updateState to supabase database failed."));
    logger->output()->drain(3s);
    const QStringList lines = shippedLogLines();
    ASSERT_GE(lines.size(), 4);
    for (const QString &line : lines)
        for (const QString &secret : secrets)
            EXPECT_FALSE(line.contains(secret)) << line.toStdString();

    // Every byte of every file in the documents folder.
    int files = 0;
    QDirIterator it(documents(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ++files;
        for (const QString &secret : secrets) {
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << file.fileName().toStdString();
            EXPECT_FALSE(bytes.contains(QByteArray(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2)))
                << file.fileName().toStdString();
        }
    }
    EXPECT_GE(files, 2); // the store and the kept session at least
    EXPECT_TRUE(supabase->currentSession().has_value());
}
