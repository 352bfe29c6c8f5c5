// The client with 50 servers on real websockets: its memory, and how many
// status messages it handles per second of its own CPU time.
//   serverscore_ws_fleet [servers=50] [messagesPerServerPerSecond=1] [seconds=10]
// A child process of the same program plays the 50 portals' event websockets
// on 127.0.0.1, so the figures are the client's alone.

#include "globals.h"
#include "services/account_sync.h"
#include "services/backend/session_storage.h"
#include "services/backend/supabase_client.h"
#include "services/reachability.h"
#include "services/ts_service.h"
#include "models/db_server_manager.h"
#include "services/events.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "utilities/logger.h"
#include "utilities/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <cstdio>
#include <sys/resource.h>

using namespace varnok;


namespace {

// Reads one memory figure of this process in kB. The field is given with its colon: for "VmRSS:
// 51200 kB" the rest after the name is trimmed and its first word gives 51200. A file that cannot
// be opened or a field that is not there gives -1.
long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // Read in one go because files under /proc report a size of 0, which makes size-based end
    // checks unreliable.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// User plus system time of this process alone; the portals' child is not in it. Only the
// difference between two readings is of use.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The portals: signed-in sockets get a status message at the given rate.
int runPeers(int count, int perSecond)
{
    // The handlers below hold this list by reference. That works because the event loop runs
    // inside this function, so the list outlives every call made from the loop.
    QList<QWebSocket *> clients;
    QStringList ports;
    for (int i = 0; i < count; ++i) {
        auto *server = new QWebSocketServer(QStringLiteral("portal"), QWebSocketServer::NonSecureMode, qApp);
        // Port 0 lets the system pick a free port for each portal. A failure returns before the
        // ports line is printed, which the parent sees as a child that never became ready.
        if (!server->listen(QHostAddress::LocalHost, 0))
            return 1;
        ports << QString::number(server->serverPort());
        QObject::connect(server, &QWebSocketServer::newConnection, server, [server, &clients] {
            while (QWebSocket *socket = server->nextPendingConnection()) {
                // A socket counts as signed in once it sends its first text, whatever the text
                // says. The contains check keeps later texts from adding it again, which would
                // double its message rate.
                QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket, &clients] {
                    if (!clients.contains(socket))
                        clients << socket;
                });
                // Taken off the list before it is deleted, so the next tick cannot write to a
                // socket that is gone.
                QObject::connect(socket, &QWebSocket::disconnected, socket, [socket, &clients] {
                    clients.removeAll(socket);
                    socket->deleteLater();
                });
            }
        });
    }
    std::printf("ports %s\n", qPrintable(ports.join(QLatin1Char(','))));
    std::fflush(stdout);
    QTimer tick;
    qint64 n = 0;
    // Timer periods are whole milliseconds, so rates above 1000 need several messages per tick: 4
    // per second gives 250 ms and a burst of 1, 5000 gives 1 ms and a burst of 5. The inner max
    // avoids dividing by zero.
    const int periodMs = std::max(1, 1000 / std::max(1, perSecond));
    const int burst = std::max(1, perSecond / 1000);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        for (int b = 0; b < burst; ++b) {
            for (QWebSocket *socket : std::as_const(clients)) {
                // One counter runs across all sockets, so consecutive messages carry different
                // values; cpu_load, for instance, moves from 3.5 to 42.5 and starts again.
                ++n;
                socket->sendTextMessage(
                    QStringLiteral(R"({"cpu_load": %1, "cpu_temp": [%2, 38.0], "mem_load": %3, "traffic": ["%4 KB/s", "%5 KB/s"]})")
                        .arg(QString::number(3.5 + double(n % 40), 'f', 1), QString::number(41.0 + double(n % 9), 'f', 1),
                             QString::number(27.25 + double(n % 30), 'f', 2))
                        .arg(120 + n % 50)
                        .arg(15 + n % 20));
            }
        }
    });
    tick.start(periodMs);
    return qApp->exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child leaves here, before the settings, store and logger of the client are created.
    if (args.value(1) == QLatin1String("peers"))
        return runPeers(args.value(2).toInt(), args.value(3).toInt());
    const int count = args.value(1, QStringLiteral("50")).toInt();
    const int perSecond = args.value(2, QStringLiteral("1")).toInt();
    const int seconds = args.value(3, QStringLiteral("10")).toInt();

    settings.set(Settings::defaults());
    eventBus.set(std::make_unique<EventBus>());
    logger.set(std::make_unique<Logger>(AutoLoggerFilter{}, AutoLoggerPrinter{},
                                        std::make_unique<AutoLoggerOutput>(QMap<QString, QString>{}, LogStoreConfig{})));
    QTemporaryDir documents;
    localStore.set(LocalStore::open(documents.path(), QByteArray(32, '\x5a')));
    // Taken with the globals and the store in place but no server records yet, as the baseline for
    // the final memory line.
    const long rssBase = statusKb("VmRSS:");

    QProcess peers;
    // Errors of the child go straight to this program's stderr, while its stdout stays a pipe for
    // the ports line.
    peers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peers.start(QCoreApplication::applicationFilePath(), {QStringLiteral("peers"), QString::number(count), QString::number(perSecond)});
    if (!peers.waitForReadyRead(10000))
        return 1;
    // Drops the leading word and splits the rest: "ports 40001,40002" gives two entries, in the
    // order the portals were created.
    const QStringList ports = QString::fromUtf8(peers.readLine()).trimmed().section(QLatin1Char(' '), 1).split(QLatin1Char(','));

    // The records as a sign-in leaves them: a user, an account per server.
    auto user = std::make_shared<User>(QStringLiteral("5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01"));
    localStore->writeTxn([&] {
        localStore->put(user);
        for (int i = 0; i < count; ++i) {
            auto server = std::make_shared<Server>();
            // The index is padded with zeros to 12 digits, so server 7 ends in 000000000007 and
            // each id is distinct.
            server->supabaseId = QStringLiteral("0b6f1d3e-2a4c-4f7e-9d1b-%1").arg(i, 12, 10, QLatin1Char('0'));
            server->name = QStringLiteral("server-%1").arg(i);
            auto acct = std::make_shared<LocalAcct>();
            acct->username = QStringLiteral("demo");
            acct->password = QStringLiteral("pass-%1").arg(i);
            acct->role = LocalRole::admin;
            acct->server.set(server);
            user->localAccts.add(acct);
        }
        localStore->save(user->localAccts);
    });
    SupabaseClient backend(BackendConfig{QUrl(QStringLiteral("http://127.0.0.1:9")), QString()}, std::make_unique<MemorySessionStorage>());
    TsService overlay(*settings);
    Reachability reachability(*settings);
    AccountSync accounts(backend, *localStore, *settings);
    DbServerManager manager(*eventBus, *localStore, accounts, reachability, overlay);
    manager.serversLocallyLoad(user);
    ServerList servers = manager.state();
    for (int i = 0; i < servers.size(); ++i) {
        servers[i]->states.insert(ServerState::lan);
        // Address and lan state are filled in before setupWebsocket gets the list. Which portal a
        // server is paired with does not matter, since they all behave alike.
        servers[i]->portalWs = QStringLiteral("127.0.0.1:") + ports.value(i);
    }
    qint64 handled = 0;
    // The message count is taken from stateChanged, one per signal. Signals sent while the
    // channels connect are removed later by subtracting handledBefore.
    QObject::connect(&manager, &DbServerManager::stateChanged, &manager, [&] { ++handled; });
    manager.setupWebsocket(servers);

    // Let every channel connect, then measure.
    // A nested loop that sleeps when idle: a polling loop would count its own spinning as client CPU.
    auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(3000);
    QElapsedTimer wall;
    const qint64 handledBefore = handled;
    // Read after the settling time, so connecting and signing in stay out of the CPU figure.
    const double cpuBefore = cpuSeconds();
    wall.start();
    runFor(seconds * 1000);
    const double cpu = cpuSeconds() - cpuBefore;
    const double elapsed = double(wall.elapsed()) / 1000.0;
    const qint64 messages = handled - handledBefore;
    const long rss = statusKb("VmRSS:");
    // VmHWM is the highest resident size since the process started, so it includes startup as well
    // as the measured stretch.
    const long peak = statusKb("VmHWM:");

    std::printf("servers %d, offered %d msg/s per server\n", count, perSecond);
    // With 50 servers at 1 message per second, 10 s offer about 500 messages; handled in 0.25 s of
    // CPU, that is 2000 per CPU second.
    std::printf("handled %lld messages in %.1f s: %.0f msg/s; client CPU %.2f s (%.0f%% of one core): %.0f msg per CPU second\n",
                static_cast<long long>(messages), elapsed, double(messages) / elapsed, cpu, 100.0 * cpu / elapsed,
                cpu > 0 ? double(messages) / cpu : 0.0);
    std::printf("client memory: RSS %ld KB (%ld KB before the servers), peak %ld KB\n", rss, rssBase, peak);
    // The portals' event loop has no end of its own, so the child is killed and then waited for
    // before its QProcess is destroyed.
    peers.kill();
    peers.waitForFinished(3000);
    return 0;
}
