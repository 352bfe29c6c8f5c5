// The local store's hot paths: a one-record write transaction, reading the
// transfer records of one server, and the notification listing.
// Run: build/bench/store_bench [--benchmark_repetitions=5]
// The store lives in a temporary folder on the same disk as /tmp.

#include "services/local_db/local_store.h"
#include "services/local_db/notification_state.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace varnok;


namespace {

// Shared by all the stores opened here; 32 bytes long.
const QByteArray kKey(32, '\x42');

// The index goes into the name, the paths and the size, so records made in one loop differ from
// each other. The server link stays unset: the caller sets it or adds the item to a server's
// files.
std::shared_ptr<PathItem> transferItem(int i)
{
    auto item = std::make_shared<PathItem>();
    item->name = QStringLiteral("holiday-%1.mp4").arg(i);
    item->path = QStringLiteral("/home/alice/videos/holiday-%1.mp4").arg(i);
    item->localPath = QStringLiteral("/tmp/holiday-%1.mp4").arg(i);
    item->size = QStringLiteral("1.2 GB");
    item->sizeInt = 1'200'000'000 + i;
    item->modAt = QStringLiteral("2024-05-01T10:00:00");
    item->type = QStringLiteral("video/mp4");
    item->progress = 0.5;
    item->isOngoing = true;
    item->isUpload = false;
    return item;
}

void BM_PutOneRecordTransaction(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = LocalStore::open(dir.path(), kKey);
    auto server = std::make_shared<Server>();
    // Stored in a transaction of its own before the loop, so the timed part writes the item and
    // not the server's first record.
    store->writeTxn([&] { store->put(server); });
    int i = 0;
    for (auto _ : state) {
        // Building the item is timed along with the transaction. A new object each time makes
        // every pass store another record, so the store grows as the run goes on.
        auto item = transferItem(i++);
        item->server.set(server);
        store->writeTxn([&] { store->put(item); });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutOneRecordTransaction)->Unit(benchmark::kMicrosecond);

// One server with 10,000 stored transfer records among those of two others.
class ServerFiles : public benchmark::Fixture {
public:
    // The library calls this before a run's timed loop, so filling the store with 2,000 + 10,000 +
    // 2,000 = 14,000 records stays out of the figures.
    void SetUp(const benchmark::State &) override
    {
        dir = std::make_unique<QTemporaryDir>();
        store = LocalStore::open(dir->path(), kKey);
        store->writeTxn([&] {
            for (int s = 0; s < 3; ++s) {
                auto server = std::make_shared<Server>();
                for (int i = 0; i < (s == 1 ? 10'000 : 2'000); ++i)
                    server->files.add(transferItem(i));
                // Only the server is put; its items go in through the files link, which the size
                // checks in both benchmarks depend on.
                store->put(server);
                if (s == 1)
                    serverKey = server->id;
            }
        });
    }
    void TearDown(const benchmark::State &) override
    {
        // The store goes first, so that its folder is not deleted while it is still open.
        store.reset();
        dir.reset();
    }

    // Declared before the store because members are destroyed in reverse order, which again closes
    // the store before the folder goes.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<LocalStore> store;
    qint64 serverKey = 0;
};

BENCHMARK_DEFINE_F(ServerFiles, PathItemsOfServer)(benchmark::State &state)
{
    for (auto _ : state) {
        const auto items = store->pathItemsOfServer(serverKey);
        if (items.size() != 10'000)
            state.SkipWithError("wrong number of items");
        benchmark::DoNotOptimize(items.data());
    }
}
BENCHMARK_REGISTER_F(ServerFiles, PathItemsOfServer)->Unit(benchmark::kMillisecond);

BENCHMARK_DEFINE_F(ServerFiles, LoadFilesLink)(benchmark::State &state)
{
    for (auto _ : state) {
        // The server is looked up inside the loop, so the figure covers that lookup as well as
        // loading the link.
        auto server = store->serverById(serverKey);
        const auto &items = store->load(server->files);
        if (items.size() != 10'000)
            state.SkipWithError("wrong number of items");
    }
}
BENCHMARK_REGISTER_F(ServerFiles, LoadFilesLink)->Unit(benchmark::kMillisecond);

// A user with 1,000 notifications (a tenth dismissed) next to another user's 1,000.
void BM_NotificationListing(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = LocalStore::open(dir.path(), kKey);
    qint64 userKey = 0;
    store->writeTxn([&] {
        for (int u = 0; u < 2; ++u) {
            auto user = std::make_shared<User>(QStringLiteral("user-%1").arg(u));
            for (int i = 0; i < 1000; ++i) {
                auto n = std::make_shared<NotificationState>();
                // Gives 0 to 999 for the first user and 1000 to 1999 for the second, so no id
                // repeats.
                n->idInSupabase = u * 1000 + i;
                n->event = NotiEvent::newAccountReady;
                n->fromId = QStringLiteral("server-%1").arg(i % 7);
                n->payload = QStringLiteral("{\"server\":\"srv-%1\"}").arg(i);
                // 7919 shares no factor with 1000, so the offsets are the seconds 0 to 999, each
                // once but shuffled: i = 1, 2, 3 give 919, 838, 757. Insertion order is therefore
                // not time order.
                n->createdAt = Timestamp::fromMicrosecondsSinceEpoch(1'700'000'000'000'000 + qint64(i * 7919 % 1000) * 1'000'000);
                // Dismisses i = 0, 10, 20 and so on, 100 in all, which leaves the 900 the loop
                // expects.
                n->isDismissed = i % 10 == 0;
                user->notifications.add(n);
            }
            store->put(user);
            if (u == 0)
                userKey = user->id;
        }
    });
    for (auto _ : state) {
        const auto list = store->notificationsOfUser(userKey);
        if (list.size() != 900)
            state.SkipWithError("wrong number of notifications");
        benchmark::DoNotOptimize(list.data());
    }
}
BENCHMARK(BM_NotificationListing)->Unit(benchmark::kMicrosecond);

void BM_HasNotificationWithIdInSupabase(benchmark::State &state)
{
    QTemporaryDir dir;
    auto store = LocalStore::open(dir.path(), kKey);
    store->writeTxn([&] {
        for (int i = 0; i < 2000; ++i) {
            auto n = std::make_shared<NotificationState>();
            n->idInSupabase = i;
            store->put(n);
        }
    });
    qint64 probe = 0;
    // Probes run from 0 to 3999 and start over, while the stored ids end at 1999: 2,000 hits are
    // followed by 2,000 misses.
    for (auto _ : state)
        benchmark::DoNotOptimize(store->hasNotificationWithIdInSupabase(probe++ % 4000));
}
BENCHMARK(BM_HasNotificationWithIdInSupabase)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
