// Figures of the client while the home server is hostile: each mode runs for
// a few seconds against the whole start-up chain and the refresh timer, then
// the portal behaves again and the time until fresh values came is taken.
// One line per mode on stdout, starting with "hostile:".

#include "hostile_fixture.h"

#include "home_server.h"
#include "services/local_db/server.h"
#include "services/portal/portal_files.h"
#include "services/ssh/ssh_shell.h"
#include "utilities/async.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cstdio>

#include "fixtures/test_namespaces.h"

namespace {

// SetUp brings the client up against a portal that still behaves, then each test hands measure()
// one kind of misbehaviour, so the modes share the same metering, recovery and report.
class HostileBench : public HostileTest {
protected:
    void SetUp() override
    {
        HostileTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before the chain is run on a half-made fixture.
        if (HasFatalFailure())
            return;
        // Set before runChain() so the chain already runs with them. Both limits are shorter than
        // the default 5,000 ms window, which leaves room for requests to time out while the meter
        // is on.
        durations.portalTimeout = std::chrono::milliseconds(800);
        durations.dirListTimeout = std::chrono::milliseconds(3000);
        runChain();
    }

    // Runs `hostileWork` under the meter for `ms`, calms the portal and reports.
    void measure(const char *mode, const std::function<void()> &hostileWork, int ms = 5000)
    {
        // The meter starts before the hostile work, so time that work spends blocking this thread
        // counts too; the window of ms comes on top of it.
        HostileMeter meter = meterForPortal();
        meter.start();
        hostileWork();
        spinFor(std::chrono::milliseconds(ms));
        meter.stop();
        // The meter is stopped first, so the figures leave out the recovery, and the recovery
        // clock starts only once calm() has returned.
        calm();
        QElapsedTimer back;
        back.start();
        // A failed recovery is still reported, with the time waited, before the expectation below
        // fails the test.
        const bool ok = recovered(std::chrono::seconds(30));
        const double mib = 1024.0 * 1024.0;
        std::printf("hostile: %-22s worst stall %4lld ms, RSS %6.1f -> peak %6.1f MiB (+%5.1f), requests in flight at most %d (connections %d), %s %lld ms\n",
                    mode, static_cast<long long>(meter.worstStallMs()), meter.rssStartBytes() / mib, meter.rssPeakBytes() / mib,
                    (meter.rssPeakBytes() - meter.rssStartBytes()) / mib, meter.mostInFlight(), meter.mostConnections(),
                    ok ? "fresh values again after" : "NOT RECOVERED after", static_cast<long long>(back.elapsed()));
        // Flushed per mode, so finished lines are out even when stdout is a pipe and a later mode
        // ends the process.
        std::fflush(stdout);
        EXPECT_TRUE(ok);
    }

    // The folder name is the user id without its dashes: an id of ab-12 would give /home/ab12.
    QString homeFolder() const { return QStringLiteral("/home/") + QString::fromLatin1(demo::userId).remove(QLatin1Char('-')); }
};

TEST_F(HostileBench, HangOnEveryEndpoint)
{
    measure("hang on every endpoint", [&] { hostile(QJsonObject{{"hang", "/"}}); });
}

TEST_F(HostileBench, HostAnswerOf256MB)
{
    // 256 shifted left by 20 is 268,435,456 bytes.
    measure("256 MB host answer", [&] { hostile(QJsonObject{{"hostBytes", 256LL << 20}}); });
}

TEST_F(HostileBench, WebsocketFrameOf64MB)
{
    // The in-process devstack makes and writes the frame on this thread: that
    // part of the stall is the peer's, and is printed on its own.
    measure("64 MB websocket frame", [&] {
        QElapsedTimer sending;
        sending.start();
        control("POST", homeControl() + QStringLiteral("/hostile/ws-frame"), QJsonObject{{"bytes", 64LL << 20}});
        std::printf("hostile: (the devstack took %lld ms to make and queue the frame)\n", static_cast<long long>(sending.elapsed()));
    });
}

TEST_F(HostileBench, TenThousandUsbMessages)
{
    measure("10,000 USB messages", [&] {
        QElapsedTimer sending;
        sending.start();
        control("POST", homeControl() + QStringLiteral("/hostile/usb-flood"), QJsonObject{{"count", 10000}});
        std::printf("hostile: (the devstack took %lld ms to send the messages)\n", static_cast<long long>(sending.elapsed()));
    });
}

TEST_F(HostileBench, TokensRevokedMidSession)
{
    // Unlike the modes set through hostile(), this is a single request at the start of the window.
    measure("tokens revoked", [&] { control("POST", homeControl() + QStringLiteral("/tokens/revoke")); });
}

TEST_F(HostileBench, ListingOfAMillionEntries)
{
    measure("1,000,000-entry listing", [&] {
        hostile(QJsonObject{{"listingEntries", 1000000}});
        // The lambda captures nothing and takes the server and folder by value: parameters are
        // copied into the coroutine's frame, while captures would be gone with the lambda once
        // this statement ends and the task is still suspended.
        startDetached([](std::shared_ptr<Server> s, QString folder) -> QCoro::Task<> {
            try {
                QCoro::Task<PathItemList> listed = PortalFiles(s).list(folder, false);
                // An error is an expected outcome here and is dropped, so that it does not leave
                // the detached task; the meter gives the result.
                co_await std::move(listed);
            } catch (const std::exception &) {
            }
        }(server(0), homeFolder()));
    });
}

TEST_F(HostileBench, DownloadThatNeverEnds)
{
    // Declared outside the work, which returns at once, so the folder is still there while the
    // download writes during the window.
    QTemporaryDir dir;
    measure("endless download", [&] {
        hostile(QJsonObject{{"endlessDownload", true}});
        // Path and local file go in as parameters for the same reason as in the listing test: the
        // task outlives the lambda.
        startDetached([](std::shared_ptr<Server> s, QString path, QString local) -> QCoro::Task<> {
            try {
                QCoro::Task<int> downloaded = PortalFiles(s).download(path, local, {});
                co_await std::move(downloaded);
            } catch (const std::exception &) {
            }
        }(server(0), homeFolder() + QStringLiteral("/Documents/endless.bin"), dir.filePath(QStringLiteral("endless.bin"))));
    });
}

TEST_F(HostileBench, SshStallAfterTheBanner)
{
    if (!peer(0)->sshPort())
        GTEST_SKIP() << "no SSH here";
    QTemporaryDir dir;
    // The shell has to outlive the lambda, or it would be closed before the window begins. Being
    // declared after dir, it is also destroyed before the folder with its known_hosts file.
    SshShell shell;
    measure("SSH stall after banner", [&] {
        hostile(QJsonObject{{"sshStall", true}});
        SshShellRequest request;
        request.host = homeAddress().toString();
        request.port = peer(0)->sshPort();
        request.user = QString::fromLatin1(demo::servers[0].username);
        request.password = QString::fromLatin1(demo::servers[0].password);
        request.serverId = QString::fromLatin1(demo::servers[0].id);
        request.knownHostsFile = dir.filePath(QStringLiteral("known_hosts"));
        // Shorter than the 5,000 ms window, so the timeout falls due while the meter is still
        // running.
        request.timeout = std::chrono::milliseconds(3000);
        shell.open(request);
    });
}

} // namespace
