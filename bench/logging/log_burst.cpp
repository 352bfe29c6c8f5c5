// 10,000 info calls against an unreachable log store: the caller's time, and the
// process's peak memory while the pushes fail in the background.
//   log_burst [refused|silent]
//   refused: nothing listens (connection refused at once)
//   silent:  a listener that accepts and never answers (every attempt times out)
#include "utilities/logger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include <cstdio>
#include <sys/resource.h>

using namespace varnok;


namespace {
long peakRssKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool silent = argc > 1 && qstrcmp(argv[1], "silent") == 0;
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost);
    const quint16 port = listener.serverPort();
    QList<QTcpSocket *> held;
    if (silent)
        QObject::connect(&listener, &QTcpServer::newConnection, [&] {
            while (auto *s = listener.nextPendingConnection())
                held << s; // accepted, never answered
        });
    else
        listener.close();

    auto output = std::make_unique<AutoLoggerOutput>(QMap<QString, QString>{{QStringLiteral("application"), QStringLiteral("varnok_desk")}},
                                                     LogStoreConfig{QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)), QStringLiteral("u"), QStringLiteral("p")});
    output->attemptTimeout = std::chrono::milliseconds(silent ? 1000 : 5000);
    Logger log(AutoLoggerFilter{}, AutoLoggerPrinter{}, std::move(output));

    const long rssBefore = peakRssKb();
    QElapsedTimer caller;
    qint64 callerNs = 0;
    const int calls = 10000;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < calls; ++i) {
        caller.start();
        log.i(QStringLiteral("event %1 of the burst: host status read for varnok-home").arg(i));
        callerNs += caller.nsecsElapsed();
        // The program keeps running its loop between calls.
        if (i % 100 == 99)
            QCoreApplication::processEvents();
    }
    while (log.output()->inFlight() > 0 && wall.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::printf("mode=%s calls=%d caller_total_ms=%.1f caller_mean_us=%.2f dropped_at_ceiling=%lld "
                "settled_after_ms=%lld peak_rss_kb_before=%ld peak_rss_kb=%ld\n",
                silent ? "silent" : "refused", calls, callerNs / 1e6, callerNs / 1e3 / calls,
                static_cast<long long>(log.output()->dropped()), static_cast<long long>(wall.elapsed()), rssBefore, peakRssKb());
    return 0;
}
