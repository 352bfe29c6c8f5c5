// A large file downloaded and uploaded through the file holder, from and to a
// simulated portal on loopback, and the same transfers by curl in the same run.
//   transfers_bench [sizeMiB=1024] [rounds=3] [workDir=system temporary folder]
// A child process of the same program plays the portal, so that memory and
// CPU figures are the client's alone. Prints throughput per round, the best
// round of each, the client's peak memory growth during a transfer and how
// many progress callbacks each transfer made.

#include "fixtures/test_support.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_file_manager.h"
#include "services/download_folder.h"
#include "services/local_db/local_store.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/portal/portal_files.h"
#include "services/portal/portal_session.h"
#include "utilities/async.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>

using namespace varnok;

namespace {

const QString homeName = QStringLiteral("benchhome");
const QString user = QStringLiteral("bench");
const QString password = QStringLiteral("bench-pass");
constexpr qint64 MiB = 1024 * 1024;

long statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The peak resident size starts again from the present one.
void resetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

int runPortal(const QString &stateDir)
{
    devstack::HomeServerConfig c;
    c.id = QStringLiteral("bench-server");
    c.hostname = QStringLiteral("bench");
    c.address = QHostAddress::LocalHost;
    c.httpPort = 0;
    c.wsPort = 0;
    c.sshEnabled = false;
    c.seedDemoContent = false;
    c.accounts = {devstack::ServerAccount{user, password, QStringLiteral("admin"), homeName}};
    c.stateDir = stateDir;
    devstack::HomeServer server(c);
    if (!server.start()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::printf("port %u\n", unsigned(server.httpPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

void writeSource(const QString &path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(4 * MiB, Qt::Uninitialized);
    quint64 x = 88172645463325252ull;
    for (qint64 done = 0; done < bytes; done += block.size()) {
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(block.data() + i, &x, 8);
        }
        f.write(block.constData(), std::min<qint64>(block.size(), bytes - done));
    }
}

struct Figure {
    double seconds = 0;
    long peakGrowthKb = 0;
    int callbacks = 0;
};

double mibPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / MiB / seconds : 0;
}

double runCurl(const QStringList &arguments)
{
    QElapsedTimer t;
    t.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
        qFatal("curl failed: %s", curl.readAllStandardError().constData());
    return t.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == QLatin1String("--portal"))
        return runPortal(args.value(2));

    const qint64 size = args.value(1, QStringLiteral("1024")).toLongLong() * MiB;
    const int rounds = std::max(1, args.value(2, QStringLiteral("3")).toInt());
    const QString workRoot = args.value(3, QDir::tempPath());
    QTemporaryDir work(QDir(workRoot).filePath(QStringLiteral("transfers_bench-XXXXXX")));
    const QString portalState = work.filePath(QStringLiteral("portal"));
    const QString remotePath = QStringLiteral("/home/") + homeName + QStringLiteral("/big.bin");
    std::printf("writing a %lld MiB file...\n", size / MiB);
    std::fflush(stdout);
    writeSource(portalState + QStringLiteral("/tree") + remotePath, size);

    QProcess portal;
    portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    portal.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--portal"), portalState});
    if (!portal.waitForReadyRead(20000))
        qFatal("the portal did not start");
    const QByteArray ready = portal.readLine().trimmed();
    const QString address = QStringLiteral("127.0.0.1:") + QString::fromLatin1(ready.mid(5));

    TestGlobals globals(TestGlobals::Options{false, nullptr});
    localStore.set(LocalStore::open(work.filePath(QStringLiteral("documents")), QByteArray(32, '\x5a')));
    auto server = std::make_shared<Server>();
    server->supabaseId = QStringLiteral("bench-server");
    server->portalHttp = address;
    server->portalUserName = user;
    server->portalPwd = password;
    localStore->writeTxn([&] { localStore->put(server); });
    {
        PortalSession session(server);
        if (!blockOn(session.fetchToken()))
            qFatal("no token");
    }
    const QByteArray bearer = "Authorization: Bearer " + server->portalHttpToken->toUtf8();
    DownloadFolder downloads(work.filePath(QStringLiteral("tmp")));
    DbFileManager files(*eventBus, *localStore, downloads);
    const PortalFiles portalFiles(server);
    const QString curlOut = work.filePath(QStringLiteral("curl-download.bin"));

    QList<Figure> ours[2];
    QList<double> theirs[2]; // 0 download, 1 upload
    for (int round = 0; round < rounds; ++round) {
        // --- download ---
        auto item = std::make_shared<PathItem>();
        item->path = remotePath;
        item->name = QStringLiteral("big.bin");
        Figure down;
        const long before = statusKb("VmRSS:");
        resetPeak();
        QElapsedTimer t;
        t.start();
        const bool ok = blockOn(files.downloadFileByHttp(item, server, [&down] { ++down.callbacks; }));
        down.seconds = t.nsecsElapsed() / 1e9;
        down.peakGrowthKb = statusKb("VmHWM:") - before;
        if (!ok || QFileInfo(*item->localPath).size() != size)
            qFatal("the download failed");
        ours[0] << down;
        theirs[0] << runCurl({QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), curlOut,
                              QStringLiteral("-H"), QString::fromLatin1(bearer), portalFiles.fileUrl(remotePath).toString()});
        if (QFileInfo(curlOut).size() != size)
            qFatal("curl's download is incomplete");
        QFile::remove(curlOut);

        // --- upload (the file just downloaded) ---
        auto up = std::make_shared<PathItem>();
        up->path = QStringLiteral("/home/") + homeName + QStringLiteral("/up-client.bin");
        up->name = QStringLiteral("up-client.bin");
        up->localPath = item->localPath;
        Figure upFigure;
        const long beforeUp = statusKb("VmRSS:");
        resetPeak();
        t.restart();
        blockOn(files.uploadFilesByHttp({up}, server, [&upFigure] { ++upFigure.callbacks; }));
        upFigure.seconds = t.nsecsElapsed() / 1e9;
        upFigure.peakGrowthKb = statusKb("VmHWM:") - beforeUp;
        if (QFileInfo(portalState + QStringLiteral("/tree") + *up->path).size() != size)
            qFatal("the upload is incomplete");
        ours[1] << upFigure;
        theirs[1] << runCurl({QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                              QStringLiteral("-H"), QString::fromLatin1(bearer),
                              QStringLiteral("-F"), QStringLiteral("dir=/home/") + homeName,
                              QStringLiteral("-F"), QStringLiteral("files=@%1;filename=up-curl.bin").arg(*item->localPath),
                              PortalSession::urlFor(*server, QStringLiteral("/dir/upload")).toString()});
        if (QFileInfo(portalState + QStringLiteral("/tree/home/") + homeName + QStringLiteral("/up-curl.bin")).size() != size)
            qFatal("curl's upload is incomplete");
        QFile::remove(*item->localPath);
        QFile::remove(portalState + QStringLiteral("/tree") + *up->path);
        QFile::remove(portalState + QStringLiteral("/tree/home/") + homeName + QStringLiteral("/up-curl.bin"));

        for (int way = 0; way < 2; ++way) {
            const Figure &f = ours[way].last();
            std::printf("round %d %-8s client %8.1f MiB/s  curl %8.1f MiB/s  peak RSS growth %6ld KiB  callbacks %d\n", round + 1,
                        way == 0 ? "download" : "upload", mibPerSecond(size, f.seconds), mibPerSecond(size, theirs[way].last()),
                        f.peakGrowthKb, f.callbacks);
            std::fflush(stdout);
        }
    }

    std::printf("\nbest of %d rounds, %lld MiB each way over loopback:\n", rounds, size / MiB);
    for (int way = 0; way < 2; ++way) {
        double bestOurs = 1e18;
        long worstGrowth = 0;
        int mostCallbacks = 0;
        for (const Figure &f : ours[way]) {
            bestOurs = std::min(bestOurs, f.seconds);
            worstGrowth = std::max(worstGrowth, f.peakGrowthKb);
            mostCallbacks = std::max(mostCallbacks, f.callbacks);
        }
        const double bestTheirs = *std::min_element(theirs[way].cbegin(), theirs[way].cend());
        std::printf("%-8s client %8.1f MiB/s  curl %8.1f MiB/s  ratio %.3f  peak RSS growth (worst) %.1f MiB  callbacks (most) %d\n",
                    way == 0 ? "download" : "upload", mibPerSecond(size, bestOurs), mibPerSecond(size, bestTheirs),
                    bestTheirs / bestOurs, worstGrowth / 1024.0, mostCallbacks);
    }
    std::fflush(stdout);
    portal.kill();
    portal.waitForFinished();
    localStore.resetForTests();
    return 0;
}
