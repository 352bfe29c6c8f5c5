// The server manager's websocket handler on one core: status messages spread
// over 50 servers, each message decoded, checked, applied and published (with
// one watcher, as the dashboard has). No network: the channels are not open.
// Run: build/bench/serverscore_ws_bench [--benchmark_repetitions=5]

#include "globals.h"
#include "models/db_server_manager.h"
#include "services/portal/portal_session.h"
#include "services/account_sync.h"
#include "services/backend/session_storage.h"
#include "services/backend/supabase_client.h"
#include "services/local_db/local_store.h"
#include "services/reachability.h"
#include "services/ts_service.h"
#include "utilities/settings.h"
#include "services/events.h"
#include "services/local_db/server.h"
#include "utilities/logger.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QWebSocket>

#include <benchmark/benchmark.h>

using namespace varnok;


namespace {

// As the portals write them: reals with a fraction, traffic as texts.
QStringList statusTexts()
{
    QStringList texts;
    for (int i = 0; i < 16; ++i)
        texts << QStringLiteral(R"({"cpu_load": %1, "cpu_temp": [%2, %3], "mem_load": %4, "traffic": ["%5 KB/s", "%6 KB/s"]})")
                     .arg(QString::number(3.5 + i, 'f', 1), QString::number(41.0 + i * 0.5, 'f', 1), QString::number(38.0, 'f', 1),
                          QString::number(27.25 + i, 'f', 2))
                     .arg(120 + i * 7)
                     .arg(15 + i);
    return texts;
}

void BM_StatusMessages(benchmark::State &state)
{
    const int count = int(state.range(0));
    // The holder with its services; nothing here reaches the network.
    QTemporaryDir documents;
    const Settings settings = Settings::defaults();
    auto store = LocalStore::open(documents.path(), QByteArray(32, '\x5a'));
    SupabaseClient backend(BackendConfig{QUrl(QStringLiteral("http://127.0.0.1:9")), QString()}, std::make_unique<MemorySessionStorage>());
    TsService overlay(settings);
    Reachability reachability(settings);
    AccountSync accounts(backend, *store, settings);
    DbServerManager manager(*eventBus, *store, accounts, reachability, overlay);
    qint64 rebuilds = 0;
    QObject::connect(&manager, &DbServerManager::stateChanged, [&] { rebuilds += manager.state().size(); });
    ServerList servers;
    for (int i = 0; i < count; ++i) {
        auto s = std::make_shared<Server>();
        s->supabaseId = QStringLiteral("0b6f1d3e-2a4c-4f7e-9d1b-%1").arg(i, 12, 10, QLatin1Char('0'));
        s->states.insert(ServerState::lan);
        s->portalWs = QStringLiteral("127.0.0.1:9"); // nothing listens: the channel only has to exist
        servers << s;
    }
    manager.setState(servers);
    for (const auto &s : servers)
        manager.sessionOf(*s)->openWebsocket(QStringLiteral("user"), QStringLiteral("password"));
    const QStringList texts = statusTexts();
    qint64 i = 0;
    for (auto _ : state) {
        const auto &server = servers[int(i % count)];
        manager.wsEventHandler(manager.sessionOf(*server)->channel(), texts[int(i % texts.size())]);
        ++i;
    }
    benchmark::DoNotOptimize(rebuilds);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StatusMessages)->Arg(50)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    eventBus.set(std::make_unique<EventBus>());
    logger.set(std::make_unique<Logger>(AutoLoggerFilter{}, AutoLoggerPrinter{},
                                        std::make_unique<AutoLoggerOutput>(QMap<QString, QString>{}, LogStoreConfig{})));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
