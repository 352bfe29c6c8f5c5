// What a server card costs per update: a websocket message every second
// refreshes every card, and the gauges glide for a moment after it. Run from
// the build folder: QT_QPA_PLATFORM=offscreen bench/dashboard_bench

#include "app/assets.h"
#include "app/ui_globals.h"
#include "dashboard/arm_server_brief_card.h"
#include "dashboard/disk_ring.h"
#include "dashboard/usage_gauge.h"
#include "fixtures/test_support.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "models/db_user_manager.h"
#include "services/local_db/server.h"
#include "services/portal/host_figures.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

using namespace varnok;
using namespace varnok::ui;

namespace {

std::shared_ptr<Server> liveServer()
{
    auto s = std::make_shared<Server>();
    s->name = QStringLiteral("varnok-home");
    s->online = true;
    s->states = {ServerState::lan};
    s->storageCapacity = 2000398934016LL;
    s->storageUsed = 734003200000LL;
    s->upTime = 300000;
    s->totalUpTime = 9000000;
    s->eth0CidrV4 = QStringLiteral("192.168.1.5/24");
    s->cpuInfo = QStringLiteral("Intel Celeron x6211E 4 cores");
    return s;
}

// One update as the user sees it: new figures, the card refreshed, and the whole card painted.
void cardUpdate(benchmark::State &state)
{
    auto server = liveServer();
    ArmServerBriefCard card(server);
    HostFigures figures;
    card.setFiguresSource([&]() -> const HostFigures & { return figures; });
    card.resize(1000, 700);
    QImage image(card.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    int tick = 0;
    for (auto _ : state) {
        figures.cpuLoad = (tick * 7) % 100 + 0.5;
        figures.memLoad = (tick * 3) % 100 + 0.5;
        figures.cpuTemp = 40 + tick % 20;
        figures.trafficDown = QString::number(tick) + QStringLiteral(" KB/s");
        ++tick;
        card.refresh();
        QPainter p(&image);
        card.render(&p);
    }
}
BENCHMARK(cardUpdate)->Unit(benchmark::kMicrosecond);

// One animation frame of a gauge (two run at a time while figures glide).
void gaugeFrame(benchmark::State &state)
{
    UsageGauge gauge(136);
    gauge.setLabel(QStringLiteral("CPU"));
    gauge.setValue(63);
    QImage image(gauge.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        QPainter p(&image);
        gauge.render(&p);
    }
}
BENCHMARK(gaugeFrame)->Unit(benchmark::kMicrosecond);

// One frame of the spinner of a server not heard from yet.
void spinnerFrame(benchmark::State &state)
{
    DiskRing ring(250);
    QImage image(ring.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    for (auto _ : state) {
        QPainter p(&image);
        ring.render(&p);
    }
}
BENCHMARK(spinnerFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestGlobals globals{TestGlobals::Options{false, {}}};
    localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    dbUserManager.resetForTests();
    dbServerManager.resetForTests();
    localizations.resetForTests();
    return 0;
}
