// Caller's cost of one info log call: format, mask and queue. The log store runs
// on a thread of its own, as a remote one would, so pushes finish in the
// background while the measured loop only pays for the call itself.
#include "http/mini_http_server.h"
#include "utilities/logger.h"

#include <QCoreApplication>
#include <QThread>
#include <benchmark/benchmark.h>

using namespace varnok;
using namespace devstack;

namespace {

QUrl storeUrl()
{
    static QThread *thread = [] {
        auto *t = new QThread;
        t->start();
        return t;
    }();
    static QUrl url = [] {
        // Accepts every push at once and keeps nothing.
        auto *store = new MiniHttpServer;
        QUrl result;
        store->moveToThread(thread);
        QMetaObject::invokeMethod(store, [store, &result] {
            store->setHandler([](const HttpServerRequest &, HttpResponder responder) { responder.respond(204); });
            store->listen(QHostAddress::LocalHost);
            result = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(store->port()));
        }, Qt::BlockingQueuedConnection);
        return result;
    }();
    return url;
}

std::unique_ptr<Logger> makeLogger()
{
    QMap<QString, QString> labels{{QStringLiteral("application"), QStringLiteral("varnok_desk")},
                                  {QStringLiteral("app_version"), QStringLiteral("1.0.0")},
                                  {QStringLiteral("os"), QStringLiteral("linux")},
                                  {QStringLiteral("os_version"), QStringLiteral("12:6.1.0")},
                                  {QStringLiteral("device"), QStringLiteral("Debian GNU/Linux 12:host")},
                                  {QStringLiteral("device_id"), QStringLiteral("0123456789abcdef")}};
    auto output = std::make_unique<AutoLoggerOutput>(labels, LogStoreConfig{storeUrl(), QStringLiteral("u"), QStringLiteral("p")});
    return std::make_unique<Logger>(AutoLoggerFilter{}, AutoLoggerPrinter{}, std::move(output));
}

void BM_InfoLogCall(benchmark::State &state)
{
    auto log = makeLogger();
    int sinceDrain = 0;
    for (auto _ : state) {
        log->i(QStringLiteral("Connectivity checked: 0b6f1d3e-2a4c-4f7e-9d1b-000000000011 - {ServerState.lan, ServerState.wan}"));
        if (++sinceDrain == 64) {
            // Let the background pushes finish outside the measured time, so the
            // in-flight ceiling never turns calls into cheap drops.
            state.PauseTiming();
            while (log->output()->inFlight() > 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            sinceDrain = 0;
            state.ResumeTiming();
        }
    }
    state.counters["dropped"] = double(log->output()->dropped());
}
BENCHMARK(BM_InfoLogCall)->Repetitions(7)->Iterations(20000)->ReportAggregatesOnly(true);

void BM_DebugLogCallFiltered(benchmark::State &state)
{
    auto log = makeLogger();
    for (auto _ : state)
        log->d(QStringLiteral("trace that never leaves"));
}
BENCHMARK(BM_DebugLogCallFiltered);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
