// A large file downloaded and uploaded through the file holder, from and to a
// simulated portal on loopback, and the same transfers by curl in the same run.
//   transfers_bench [sizeMiB=1024] [rounds=3] [workDir=system temporary folder] [both|download|upload]
// A child process of the same program plays the portal, so that memory and
// CPU figures are the client's alone. Prints throughput per round, the best
// round of each, the client's peak memory growth during a transfer and how
// many progress callbacks each transfer made.

#include "fixtures/test_support.h"
#include "globals.h"
#include "home_server.h"
#include "models/db_file_manager.h"
#include "services/download_folder.h"
#include "services/events.h"
#include "services/local_db/local_store.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/portal/portal_files.h"
#include "services/portal/portal_session.h"
#include "services/transfer_service.h"
#include "utilities/async.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace varnok;

namespace {

// Both processes use these three: the portal child builds its account from them, and the client
// signs in and forms its remote paths with the same values.
const QString homeName = QStringLiteral("benchhome");
const QString user = QStringLiteral("bench");
const QString password = QStringLiteral("bench-pass");
constexpr qint64 MiB = 1024 * 1024;

// Takes the number out of a line such as "VmRSS:    5120 kB": the field name is cut off, the rest
// trimmed, and the first word, 5120, returned. Pass the name with its colon, as the match is by
// prefix. Gives -1 when the file cannot be opened or has no such line.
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
    // If this cannot be opened the peak is not reset, and VmHWM goes on holding the highest value
    // since the process began, earlier rounds included.
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

int runPortal(const QString &stateDir)
{
    devstack::HomeServerConfig c;
    c.id = QStringLiteral("bench-server");
    c.hostname = QStringLiteral("bench");
    c.address = QHostAddress::LocalHost;
    // Port 0 lets the system choose a free one, so the real number is known only after start() and
    // has to be passed to the parent.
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
    // Standard output is a pipe here and so fully buffered. Without the flush the port line would
    // stay in the buffer while the event loop runs, and the parent would give up waiting.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// Fills the file with pseudo-random bytes from a fixed seed, so every run transfers the same
// content. Missing parent folders are made first, since QFile does not create them.
void writeSource(const QString &path, qint64 bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    QByteArray block(4 * MiB, Qt::Uninitialized);
    // The state must not be zero: shifts and XORs of zero give zero for ever.
    quint64 x = 88172645463325252ull;
    for (qint64 done = 0; done < bytes; done += block.size()) {
        // The block is uninitialized, and 4 MiB divides evenly by 8, so this loop overwrites all
        // of it.
        for (qsizetype i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            memcpy(block.data() + i, &x, 8);
        }
        // The last block is cut to what remains: for 6 MiB the writes are 4 MiB and then 2 MiB.
        f.write(block.constData(), std::min<qint64>(block.size(), bytes - done));
    }
}

// User and system time added together, for this process or for its children, as the argument says.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds another process of ours has used so far.
double processCpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The command name may itself contain spaces or parentheses, so the split starts after the
    // last closing one.
    const QByteArray stat = f.readAll();
    // Fields after the command's closing parenthesis; utime and stime are the 12th and 13th of them.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // The kernel counts in clock ticks: at 100 ticks a second, 250 ticks are 2.5 s.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

struct Figure {
    double seconds = 0;
    double cpu = 0;
    double portalCpu = 0;
    long peakGrowthKb = 0;
    int callbacks = 0;
};

double mibPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? double(bytes) / MiB / seconds : 0;
}

// Wall and CPU seconds of one curl run.
std::pair<double, double> runCurl(const QStringList &arguments)
{
    // This total takes in only children that have ended and been waited for. The portal, still
    // running, adds nothing to it, so the difference is curl's own time.
    const double cpuBefore = cpuSeconds(RUSAGE_CHILDREN);
    QElapsedTimer t;
    t.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    // Waits without a time limit, as large files may take long. With -f among the arguments, an
    // HTTP error also gives a non-zero exit code and stops the benchmark.
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0)
        qFatal("curl failed: %s", curl.readAllStandardError().constData());
    const double wall = t.nsecsElapsed() / 1e9;
    return {wall, cpuSeconds(RUSAGE_CHILDREN) - cpuBefore};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // The child must branch off here, before it would write a source file or start a portal of its
    // own.
    if (args.value(1) == QLatin1String("--portal"))
        return runPortal(args.value(2));

    const qint64 size = args.value(1, QStringLiteral("1024")).toLongLong() * MiB;
    // Zero, a negative number or text that is not a number becomes one round.
    const int rounds = std::max(1, args.value(2, QStringLiteral("3")).toInt());
    const QString workRoot = args.value(3, QDir::tempPath());
    const QString ways = args.value(4, QStringLiteral("both"));
    // Each way is switched off only by the name of the other, so an unknown word runs both.
    const bool doDownload = ways != QLatin1String("upload");
    const bool doUpload = ways != QLatin1String("download");
    QTemporaryDir work(QDir(workRoot).filePath(QStringLiteral("transfers_bench-XXXXXX")));
    const QString portalState = work.filePath(QStringLiteral("portal"));
    const QString remotePath = QStringLiteral("/home/") + homeName + QStringLiteral("/big.bin");
    std::printf("writing a %lld MiB file...\n", size / MiB);
    std::fflush(stdout);
    // Written straight into the portal's folder on disk before the portal starts, so the first
    // download needs no upload before it.
    writeSource(portalState + QStringLiteral("/tree") + remotePath, size);

    QProcess portal;
    portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    portal.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--portal"), portalState});
    if (!portal.waitForReadyRead(20000))
        qFatal("the portal did not start");
    const QByteArray ready = portal.readLine().trimmed();
    // The line reads like "port 45123"; dropping its first five characters leaves the number.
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
        // The token has to be fetched before the bearer header is built below, which reads it from
        // the server record for curl.
        if (!blockOn(session.fetchToken()))
            qFatal("no token");
    }
    const QByteArray bearer = "Authorization: Bearer " + server->portalHttpToken->toUtf8();
    DownloadFolder downloads(work.filePath(QStringLiteral("tmp")));
    DbFileManager records(*eventBus, *localStore);
    TransferService files(downloads, records);
    const PortalFiles portalFiles(server);
    const QString curlOut = work.filePath(QStringLiteral("curl-download.bin"));

    QList<Figure> ours[2];
    QList<std::pair<double, double>> theirs[2]; // 0 download, 1 upload: wall and CPU seconds
    const QString treeHome = portalState + QStringLiteral("/tree/home/") + homeName;

    const qint64 portalPid = portal.processId();
    // Runs one transfer of ours and gives its figure.
    auto measure = [portalPid](const std::function<void(Figure &)> &transfer) {
        Figure f;
        // Read before the transfer as the base for the growth: 60,000 kB here and a peak of 68,000
        // kB give 8,000.
        const long before = statusKb("VmRSS:");
        resetPeak();
        const double portalCpu = processCpuSeconds(portalPid);
        const double cpu = cpuSeconds(RUSAGE_SELF);
        QElapsedTimer t;
        // Started last and read first after the transfer, so the time spent reading /proc is not
        // counted. The transfer must block until it is done, as both callers do through blockOn.
        t.start();
        transfer(f);
        f.seconds = t.nsecsElapsed() / 1e9;
        f.cpu = cpuSeconds(RUSAGE_SELF) - cpu;
        f.portalCpu = processCpuSeconds(portalPid) - portalCpu;
        f.peakGrowthKb = statusKb("VmHWM:") - before;
        return f;
    };

    for (int round = 0; round < rounds; ++round) {
        // What an upload alone sends: the portal's own copy.
        QString uploadSource = portalState + QStringLiteral("/tree") + remotePath;
        if (doDownload) {
            auto item = std::make_shared<PathItem>();
            item->path = remotePath;
            item->name = QStringLiteral("big.bin");
            ours[0] << measure([&](Figure &f) {
                if (!blockOn(files.downloadFileByHttp(item, server, [&f] { ++f.callbacks; })))
                    qFatal("the download failed");
            });
            // The item began without a local path; the download has filled it in by now.
            if (QFileInfo(*item->localPath).size() != size)
                qFatal("the download is incomplete");
            theirs[0] << runCurl({QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), curlOut, QStringLiteral("-H"),
                                  QString::fromLatin1(bearer), portalFiles.fileUrl(remotePath).toString()});
            if (QFileInfo(curlOut).size() != size)
                qFatal("curl's download is incomplete");
            QFile::remove(curlOut);
            // When both ways run, the upload sends the file just downloaded, not the portal's
            // copy.
            uploadSource = *item->localPath;
        }
        if (doUpload) {
            auto up = std::make_shared<PathItem>();
            up->path = QStringLiteral("/home/") + homeName + QStringLiteral("/up-client.bin");
            up->name = QStringLiteral("up-client.bin");
            up->localPath = uploadSource;
            ours[1] << measure([&](Figure &f) { blockOn(files.uploadFilesByHttp({up}, server, [&f] { ++f.callbacks; })); });
            // Looks at the portal's folder directly. A missing file has size 0, so an upload that
            // never arrived is caught here too.
            if (QFileInfo(treeHome + QStringLiteral("/up-client.bin")).size() != size)
                qFatal("the upload is incomplete");
            // Sends a multipart form with the target folder and the file. The file name is
            // overridden so that curl's copy does not land on the client's and each can be checked
            // alone.
            theirs[1] << runCurl({QStringLiteral("-s"), QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                  QStringLiteral("-H"), QString::fromLatin1(bearer), QStringLiteral("-F"),
                                  QStringLiteral("dir=/home/") + homeName, QStringLiteral("-F"),
                                  QStringLiteral("files=@%1;filename=up-curl.bin").arg(uploadSource),
                                  PortalSession::urlFor(*server, QStringLiteral("/dir/upload")).toString()});
            if (QFileInfo(treeHome + QStringLiteral("/up-curl.bin")).size() != size)
                qFatal("curl's upload is incomplete");
            // Removed so that the next round's size checks cannot pass on files left from this
            // one.
            QFile::remove(treeHome + QStringLiteral("/up-client.bin"));
            QFile::remove(treeHome + QStringLiteral("/up-curl.bin"));
        }
        // Only after a download is this the local copy. In an upload-only run it is the portal's
        // own big.bin, which the next round still needs.
        if (doDownload)
            QFile::remove(uploadSource);

        for (int way = 0; way < 2; ++way) {
            if (ours[way].isEmpty())
                continue;
            const Figure &f = ours[way].last();
            std::printf("round %d %-8s client %7.1f MiB/s (CPU %5.2f s, portal's %5.2f s)  curl %7.1f MiB/s (CPU %5.2f s)  "
                        "peak RSS growth %6ld KiB  callbacks %d\n",
                        round + 1, way == 0 ? "download" : "upload", mibPerSecond(size, f.seconds), f.cpu, f.portalCpu,
                        mibPerSecond(size, theirs[way].last().first), theirs[way].last().second, f.peakGrowthKb, f.callbacks);
            std::fflush(stdout);
        }
    }

    std::printf("\nbest of %d rounds, %lld MiB each way over loopback:\n", rounds, size / MiB);
    for (int way = 0; way < 2; ++way) {
        if (ours[way].isEmpty())
            continue;
        // Larger than any real time, so the first round replaces it. The shortest time is the best
        // throughput, since the size is the same in every round.
        double bestOurs = 1e18;
        long worstGrowth = 0;
        int mostCallbacks = 0;
        for (const Figure &f : ours[way]) {
            bestOurs = std::min(bestOurs, f.seconds);
            worstGrowth = std::max(worstGrowth, f.peakGrowthKb);
            mostCallbacks = std::max(mostCallbacks, f.callbacks);
        }
        double bestTheirs = 1e18;
        for (const auto &[wall, cpu] : theirs[way])
            bestTheirs = std::min(bestTheirs, wall);
        // The ratio is curl's best time over the client's: 1.5 s against 2.0 s gives 0.750, and
        // above 1 the client is faster. The two bests may come from different rounds.
        std::printf("%-8s client %8.1f MiB/s  curl %8.1f MiB/s  ratio %.3f  peak RSS growth (worst) %.1f MiB  callbacks (most) %d\n",
                    way == 0 ? "download" : "upload", mibPerSecond(size, bestOurs), mibPerSecond(size, bestTheirs),
                    bestTheirs / bestOurs, worstGrowth / 1024.0, mostCallbacks);
    }
    std::fflush(stdout);
    // The portal's event loop has no end of its own, so it is killed, then waited for so that it
    // is gone before its folder is removed.
    portal.kill();
    portal.waitForFinished();
    localStore.resetForTests();
    return 0;
}
