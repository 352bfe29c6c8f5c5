// A large folder from the wire to the screen: 50,000 entries as the portal
// sends them → records → sorted → the list's first painted screen; then the
// list scrolled from top to bottom a screen at a time, each frame painted.
// Run from the build folder: QT_QPA_PLATFORM=offscreen bench/file_browser_bench [entries] [runs]

#include "app/assets.h"
#include "app/localizations.h"
#include "app/ui_globals.h"
#include "components/path_item_list_view.h"
#include "components/path_item_model.h"
#include "fixtures/test_support.h"
#include "globals.h"
#include "models/db_file_manager.h"
#include "models/remote_files.h"
#include "pages/file_sys_page.h"
#include "services/local_db/local_store.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/portal/portal_files.h"
#include "services/transfer_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace varnok;
using namespace varnok::ui;

namespace {

// Each tenth entry is a folder and carries contains_num, while the others carry size, size_str and
// type. Index 0 gives a folder such as entry-123456-0, index 1 a file such as entry-654321-1.bin.
QByteArray listingJson(int count)
{
    // A fixed seed yields the same listing for the same count, so figures from separate runs
    // compare like with like.
    QRandomGenerator random(42);
    const QStringList types{QStringLiteral("application/pdf"), QStringLiteral("text/plain"), QStringLiteral("video/mp4"),
                            QStringLiteral("application/zip"), QStringLiteral("application/msword")};
    QJsonArray entries;
    for (int i = 0; i < count; ++i) {
        const bool folder = i % 10 == 0;
        // The random part is padded to six digits and may repeat; the index at the end keeps names
        // unique. Drawing 4217 at index 3 gives entry-004217-3.bin.
        const QString name = QStringLiteral("entry-%1-%2").arg(random.bounded(1'000'000), 6, 10, QLatin1Char('0')).arg(i)
            + (folder ? QString() : QStringLiteral(".bin"));
        // The offset of up to 150,000,000 seconds is about 1,736 days, which spreads the dates
        // from January 2020 to early October 2024. They come in no order, so the sort by date has
        // real work to do.
        QJsonObject entry{{QStringLiteral("path"), QStringLiteral("/home/public/big/") + name},
                          {QStringLiteral("name"), name},
                          {QStringLiteral("is_dir"), folder},
                          {QStringLiteral("mod_at_str"), QDateTime(QDate(2020, 1, 1), QTime(0, 0)).addSecs(random.bounded(150'000'000)).toString(QStringLiteral("yyyy-MM-dd HH:mm"))}};
        if (folder) {
            entry.insert(QStringLiteral("contains_num"), random.bounded(500));
        } else {
            // The bound still fits a 32-bit int, so sizes stay just under 2 GB.
            const qint64 size = random.bounded(2'000'000'000);
            entry.insert(QStringLiteral("size"), size);
            entry.insert(QStringLiteral("size_str"), QString::number(size));
            // Indexes divisible by ten are folders, so the first type is reached only from 5, 15,
            // 25 and so on: it goes to one file in nine, each other type to two in nine.
            entry.insert(QStringLiteral("type"), types.at(i % types.size()));
        }
        entries.append(entry);
    }
    return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

// Converts to double before dividing, so fractions survive: 1,500,000 ns becomes 1.5 ms.
double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestGlobals globals{TestGlobals::Options{false, {}}};
    localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));
    QTemporaryDir storeDir;
    // The store sits in a temporary folder that is removed with storeDir, so nothing carries over
    // from one run of the bench to the next.
    localStore.set(LocalStore::open(storeDir.path(), QByteArray(32, '\x23')));
    const int count = argc > 1 ? std::atoi(argv[1]) : 50'000;
    // At least one run is needed: the medians index into the lists the loop fills, and the
    // scrolling part uses the view that the last run leaves behind.
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    const QByteArray json = listingJson(count);
    auto server = std::make_shared<Server>();
    const QSize screen(1600, 1000);
    QImage frame(screen * 2, QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(2); // a HiDPI screen: twice the pixels

    std::printf("listing of %d entries, %.1f MB of JSON, painted at %dx%d logical, 2x\n", count, json.size() / 1e6, screen.width(),
                screen.height());
    QList<double> firstScreen;
    QList<double> parseTimes, sortTimes, viewTimes;
    // remote and transfers are declared ahead of view, so they are destroyed after the view they
    // are handed to.
    RemoteFiles remote;
    TransferService transfers(globals.downloadFolder(), *dbFileManager);
    std::unique_ptr<PathItemListView> view;
    for (int run = 0; run < runs; ++run) {
        // The previous run's view goes before the clock starts, so tearing down its rows is not
        // counted in this run.
        view.reset();
        QElapsedTimer clock;
        clock.start();
        PathItemList items = PortalFiles::pathItemsFromAnswer(json, server);
        const qint64 parsed = clock.nsecsElapsed();
        FileSysPage::sortItems(items, SortByProp::date, false);
        const qint64 sorted = clock.nsecsElapsed();
        // The records are moved into the shared list, not copied, so items must not be read after
        // this point.
        view = std::make_unique<PathItemListView>(std::make_shared<PathItemList>(std::move(items)), nullptr, remote, transfers,
                                                  PathItemListView::OpenFolder{});
        view->resize(screen);
        QPainter painter(&frame);
        view->render(&painter);
        // Painting is ended before the clock is read, so the whole frame falls inside the measured
        // time.
        painter.end();
        const qint64 shown = clock.nsecsElapsed();
        parseTimes.append(ms(parsed));
        // One clock runs through all the steps, so each stage is the difference of two readings.
        // Readings of 40, 65 and 90 ms give parse 40, sort 25, view 25 and first screen 90.
        sortTimes.append(ms(sorted - parsed));
        viewTimes.append(ms(shown - sorted));
        firstScreen.append(ms(shown));
    }
    // Takes its list by value, so sorting leaves the caller's order alone; the first() calls below
    // rely on that to find the first run. Seven values give the one at index 3, an even count the
    // upper of the middle two.
    const auto median = [](QList<double> v) {
        std::sort(v.begin(), v.end());
        return v.at(v.size() / 2);
    };
    std::printf("first screen: median %.1f ms, max %.1f ms over %d runs (parse %.1f, sort %.1f, model+view+paint %.1f)\n",
                median(firstScreen), *std::max_element(firstScreen.begin(), firstScreen.end()), runs, median(parseTimes),
                median(sortTimes), median(viewTimes));
    // The first run is shown apart because it also pays for whatever is loaded or cached on first
    // use, which the median hides.
    std::printf("first run of the process: %.1f ms (parse %.1f, sort %.1f, model+view+paint %.1f)\n", firstScreen.first(),
                parseTimes.first(), sortTimes.first(), viewTimes.first());

    // The same answer through a JSON document, the general way the one-pass reader replaces.
    QList<double> documentTimes;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const PathItemList items = PortalFiles::pathItemsFromDocument(json, server);
        documentTimes.append(ms(clock.nsecsElapsed()));
    }
    std::printf("parse through a JSON document instead: median %.1f ms\n", median(documentTimes));

    // Scrolling: a screen of rows further per frame, each frame painted whole.
    QScrollBar *bar = view->verticalScrollBar();
    QList<double> frames;
    // The position is clamped to the bar's end and the loop stops after painting there. With a
    // maximum of 2,500 the frames are at 0, 1000, 2000 and 2500; with a maximum of 0 there is
    // still one frame.
    for (int value = 0;; value += screen.height()) {
        QElapsedTimer clock;
        clock.start();
        bar->setValue(std::min(value, bar->maximum()));
        QPainter painter(&frame);
        view->render(&painter);
        painter.end();
        frames.append(ms(clock.nsecsElapsed()));
        if (value >= bar->maximum())
            break;
    }
    // And row by row through the last stretch, as a wheel does.
    for (int value = std::max(0, bar->maximum() - 100 * 64); value <= bar->maximum(); value += 64) {
        QElapsedTimer clock;
        clock.start();
        // These frames join the same list as the full-screen steps. A maximum of 10,000 starts at
        // 3,600 and adds 101 frames; a shorter list starts at 0.
        bar->setValue(value);
        QPainter painter(&frame);
        view->render(&painter);
        painter.end();
        frames.append(ms(clock.nsecsElapsed()));
    }
    QList<double> sortedFrames = frames;
    std::sort(sortedFrames.begin(), sortedFrames.end());
    // The p99 index is cut down to a whole number, so it stays inside the list: 150 frames give
    // index 148. The list cannot be empty, since the first scroll loop paints before it checks for
    // the end.
    std::printf("scrolling: %lld frames, median %.2f ms, p99 %.2f ms, max %.2f ms\n", (long long)frames.size(),
                sortedFrames.at(sortedFrames.size() / 2), sortedFrames.at(int(sortedFrames.size() * 0.99)), sortedFrames.last());
    return 0;
}
