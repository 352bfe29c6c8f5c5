/*
 * Runs a writer program against one store folder, kills it with SIGKILL at a random moment, then
 * reopens the store and compares it with the ids the writer had printed. The six rounds share the
 * folder and the list of ids, so each round checks the commits of the earlier rounds again. The
 * printed id is the only link between the two processes; what a user's records should hold is
 * worked out from its supabaseId.
 */
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include "fixtures/test_namespaces.h"

// A writer killed at a random moment leaves a sound file that holds every
// transaction it reported as committed.
TEST(StoreCrash, KilledWriterLosesNoCommittedTransaction)
{
    QTemporaryDir dir;
    const QByteArray key = QByteArray(32, '\x3c');
    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    QList<qint64> committed;
    for (int round = 0; round < 6; ++round) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::SeparateChannels);
        writer.start(QStringLiteral(STORE_CRASH_WRITER), {dir.path(), QString::fromLatin1(key.toHex()), QStringLiteral("1000000")});
        ASSERT_TRUE(writer.waitForStarted());

        // Kill after a random number of commits or a random time after the first one.
        const int commitsBeforeKill = int(random.bounded(1, 400));
        const int msAfterFirst = int(random.bounded(0, 300));
        QByteArray out;
        QElapsedTimer sinceFirst;
        while (writer.state() == QProcess::Running) {
            writer.waitForReadyRead(5);
            out += writer.readAllStandardOutput();
            if (!out.isEmpty() && !sinceFirst.isValid())
                sinceFirst.start();
            if (out.count('\n') >= commitsBeforeKill || (sinceFirst.isValid() && sinceFirst.elapsed() >= msAfterFirst))
                break;
        }
        // The limit of 1000000 transactions lies far beyond the 400 commits waited for at most, so
        // a writer that has ended by now stopped on an error, and its error output is shown.
        ASSERT_EQ(writer.state(), QProcess::Running) << writer.readAllStandardError().toStdString();
        ::kill(pid_t(writer.processId()), SIGKILL);
        ASSERT_TRUE(writer.waitForFinished(5000));
        EXPECT_EQ(writer.exitStatus(), QProcess::CrashExit);
        // Lines still in the pipe at the kill count as well, because the writer prints an id only
        // after its transaction has returned.
        out += writer.readAllStandardOutput();

        // Only whole lines were reported; a cut-off last line was not.
        const QList<QByteArray> lines = out.split('\n');
        // split() leaves whatever follows the last newline as the final element: "12\n13\n1" gives
        // 12, 13 and 1, and the loop keeps 12 and 13.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            committed << lines[i].toLongLong();

        auto store = LocalStore::open(dir.path(), key);
        ASSERT_EQ(store->integrityCheck(), QStringLiteral("ok")) << "round " << round;
        for (const qint64 id : committed) {
            auto user = store->userById(id);
            ASSERT_TRUE(user) << "committed user " << id << " lost in round " << round;
            const auto accts = store->load(user->localAccts);
            ASSERT_EQ(accts.size(), 2) << id;
            for (const auto &acct : accts) {
                // mid(5) cuts off "user-", so the user user-17 must have the password pw-17 and
                // the token token-17.
                EXPECT_EQ(acct->password, QStringLiteral("pw-") + user->supabaseId.mid(5));
                const auto server = store->load(acct->server);
                ASSERT_TRUE(server) << id;
                EXPECT_EQ(server->portalHttpToken, QStringLiteral("token-") + user->supabaseId.mid(5));
            }
            EXPECT_EQ(store->notificationsOfUser(id).size(), 1);
        }
    }
    EXPECT_GT(committed.size(), 6);
    std::printf("%lld committed transactions checked across 6 kills\n", qint64(committed.size()));
}
