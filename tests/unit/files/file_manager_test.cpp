// The file holder's records: merging, the seven-day window, events, sorting and progress.

#include "fixtures/test_support.h"
#include "globals.h"
#include "models/db_file_manager.h"
#include "services/download_folder.h"
#include "services/events.h"
#include "services/local_db/local_store.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/transfer_service.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Microseconds, the unit of Timestamp::addMicroseconds, so an age can fall one microsecond short
// of a full week. A day is 86,400,000,000 of them, too many for 32 bits; the LL on the first
// factor makes the whole product 64-bit.
constexpr qint64 day = 24LL * 3600 * 1'000'000;

// GoogleTest builds a new fixture for each test, so records, state and clock do not carry over
// from one to the next. Tests put items in through persistPathItems() or an event, then look
// either at the stored records with loadDataForServer() or at the list in memory with
// statePaths().
class FileManagerTest : public ::testing::Test {
protected:
    // The order of these members matters, since they are initialised from top to bottom: the store
    // needs the folder, and the manager needs both the event bus and the store. They are destroyed
    // in reverse, so the manager goes before the store and the store before its folder is removed.
    TestGlobals globals{TestGlobals::Options{false, nullptr}};
    QTemporaryDir dir;
    std::unique_ptr<LocalStore> store = LocalStore::open(dir.path(), QByteArray(32, '\x5a'));
    DbFileManager manager{*eventBus, *store};
    // Read once and then moved only by hand, so a time stamped by the manager can be compared for
    // equality.
    Timestamp clock = Timestamp::now();

    void SetUp() override
    {
        // Captures the fixture, not the value: a test that assigns to clock later changes what the
        // manager reads next, without setting the clock function again.
        manager.setClockForTests([this] { return clock; });
    }

    // Goes straight to the store, past the manager, so that a server record exists before items
    // are persisted for it. The object returned is the one that was put, which lets tests compare
    // it with currentServer().
    std::shared_ptr<Server> storedServer(const QString &supabaseId)
    {
        auto server = std::make_shared<Server>();
        server->supabaseId = supabaseId;
        store->writeTxn([&] { store->put(server); });
        return server;
    }

    // The name is what follows the last slash: in "/home/u/a.txt" that slash is at 7, so the name
    // starts at 8. Without a slash lastIndexOf() gives -1 and the whole path becomes the name.
    // Size, dates and transfer fields are not set here, and the merge tests rely on their being
    // absent.
    static std::shared_ptr<PathItem> item(const QString &path, bool folder = false)
    {
        auto i = std::make_shared<PathItem>(folder);
        i->path = path;
        i->name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        return i;
    }

    // Keeps the manager's order, so one comparison checks both which items are in the state and
    // how they are sorted.
    QStringList statePaths() const
    {
        QStringList out;
        for (const auto &i : manager.state())
            out << i->path.value_or(QString());
        return out;
    }
};

} // namespace

TEST_F(FileManagerTest, PersistStoresNewPathsAndMergesKnownOnesField_by_field)
{
    auto server = storedServer(QStringLiteral("s1"));
    auto first = item(QStringLiteral("/home/u/a.txt"));
    first->modAt = QStringLiteral("2024-01-01 10:00");
    first->localPath = QStringLiteral("/tmp/a.txt");
    first->isOngoing = true;
    first->isUpload = true;
    first->progress = 0.2;
    first->size = QStringLiteral("1 KB");
    first->sizeInt = 1024;
    first->type = QStringLiteral("text/plain");
    first->isFavorite = true;
    manager.persistPathItems(server, {first});
    ASSERT_GT(first->id, 0); // the item itself was stored
    EXPECT_EQ(manager.loadDataForServer(*server).size(), 1);

    // The same path again, with a new name and date: only transfer fields move.
    auto again = item(QStringLiteral("/home/u/a.txt"));
    again->name = QStringLiteral("renamed.txt");
    again->modAt = QStringLiteral("2030-01-01 00:00");
    again->isOngoing = false;
    again->isSucceeded = true;
    again->progress = 1.0;
    // The stored record has true here, so the false read back below shows that the merge copied
    // the flag.
    again->isFavorite = false; // always copied
    again->isFolder = false;
    // Without this step both calls would stamp the same time, and the check of lastUpdatedAt below
    // would pass even if the merge left the old stamp in place.
    clock = clock.addMicroseconds(5);
    manager.persistPathItems(server, {again});
    EXPECT_LT(again->id, 0); // merged, not stored itself

    const PathItemList stored = manager.loadDataForServer(*server);
    ASSERT_EQ(stored.size(), 1);
    const auto &r = stored.first();
    EXPECT_EQ(r->name, QStringLiteral("a.txt"));
    EXPECT_EQ(r->modAt, QStringLiteral("2024-01-01 10:00"));
    EXPECT_EQ(r->isOngoing, false);
    EXPECT_EQ(r->isSucceeded, true);
    EXPECT_EQ(r->progress, 1.0);
    // Absent in the new item: the stored values stay.
    EXPECT_EQ(r->localPath, QStringLiteral("/tmp/a.txt"));
    EXPECT_EQ(r->isUpload, true);
    EXPECT_EQ(r->size, QStringLiteral("1 KB"));
    EXPECT_EQ(r->sizeInt, 1024);
    EXPECT_EQ(r->type, QStringLiteral("text/plain"));
    EXPECT_FALSE(r->isFavorite);
    EXPECT_EQ(r->lastUpdatedAt, clock);

    // Another server's records are apart.
    auto other = storedServer(QStringLiteral("s2"));
    // The path is equal to the one stored for s1. One record under each server afterwards means
    // that a path identifies a record only together with its server.
    manager.persistPathItems(other, {item(QStringLiteral("/home/u/a.txt"))});
    EXPECT_EQ(manager.loadDataForServer(*server).size(), 1);
    EXPECT_EQ(manager.loadDataForServer(*other).size(), 1);
}

// Three items with two different paths must give two records. The second clip has to be matched
// with the first one, which enters the store in the same call; a lookup limited to what was stored
// before the call would leave three.
TEST_F(FileManagerTest, TwoItemsOfOnePathInOneCallLeaveOneRecord)
{
    auto server = storedServer(QStringLiteral("s1"));
    auto a = item(QStringLiteral("/x/clip.mp4"));
    a->isOngoing = true;
    // Each of the two brings what the other lacks: the first only isOngoing, this one only
    // progress and localPath. The merged record must show all three.
    auto b = item(QStringLiteral("/x/clip.mp4"));
    b->progress = 0.5;
    b->localPath = QStringLiteral("/tmp/clip.mp4");
    manager.persistPathItems(server, {a, b, item(QStringLiteral("/x/other.mp4"))});
    const PathItemList stored = manager.loadDataForServer(*server);
    ASSERT_EQ(stored.size(), 2);
    // Searched by path, so the test does not depend on the order in which the records are loaded.
    // The assertion after it must come before the iterator is dereferenced.
    const auto clip = std::find_if(stored.begin(), stored.end(), [](const auto &i) { return i->path == QStringLiteral("/x/clip.mp4"); });
    ASSERT_NE(clip, stored.end());
    EXPECT_EQ((*clip)->isOngoing, true); // from the first
    EXPECT_EQ((*clip)->progress, 0.5);   // merged from the second
    EXPECT_EQ((*clip)->localPath, QStringLiteral("/tmp/clip.mp4"));
}

// A record stays while its age is below seven days: 7 * day - 1 is kept and 7 * day is dropped. A
// favourite stays at any age tried here, even at 400 days.
TEST_F(FileManagerTest, StateKeepsSevenDaysToTheMicrosecondAndFavouritesBeyond)
{
    auto server = storedServer(QStringLiteral("s1"));
    struct Case {
        const char *path;
        // Microseconds before the fixture's clock.
        qint64 age;
        bool favourite;
        bool kept;
    };
    const QList<Case> cases{
        {"/fresh", 0, false, true},
        {"/edge", 7 * day - 1, false, true}, // 6 d 23 h 59 min 59.999999 s
        {"/week", 7 * day, false, false},
        {"/week-fav", 7 * day, true, true},
        {"/old-fav", 400 * day, true, true},
        {"/old", 30 * day, false, false},
    };
    for (const Case &c : cases) {
        auto i = item(QString::fromLatin1(c.path));
        i->isFavorite = c.favourite;
        // Set on each record so that the last loop can show that reloading the state clears the
        // selection.
        i->isSelected = true;
        manager.persistPathItems(server, {i});
    }
    // Back-date the records, then look at them from "now".
    for (const auto &stored : manager.loadDataForServer(*server)) {
        for (const Case &c : cases)
            if (stored->path == QString::fromLatin1(c.path))
                stored->lastUpdatedAt = clock.addMicroseconds(-c.age);
        // Written directly to the store: passing the record through persistPathItems() again would
        // stamp it with the current clock and undo the back-dating.
        store->writeTxn([&] { store->put(stored); });
    }
    int changes = 0;
    QObject::connect(&manager, &DbFileManager::stateChanged, [&] { ++changes; });
    manager.reloadState(server);
    // One signal for the whole reload, not one for each of the four records that end up in the
    // state.
    EXPECT_EQ(changes, 1);
    // Newest first.
    EXPECT_EQ(statePaths(), (QStringList{"/fresh", "/edge", "/week-fav", "/old-fav"}));
    for (const auto &i : manager.state())
        EXPECT_FALSE(i->isSelected) << i->path->toStdString();
    EXPECT_EQ(manager.currentServer(), server);
}

TEST_F(FileManagerTest, EventsSelectTheServerAndPersistForTheStoredOne)
{
    auto server = storedServer(QStringLiteral("s1"));
    manager.persistPathItems(server, {item(QStringLiteral("/a"))});
    eventBus->fire(SelectedServerChangedEvent{server});
    // The event's effect is awaited, not read right after fire(), because it need not have been
    // handled when fire() returns.
    ASSERT_TRUE(waitUntil([&] { return manager.currentServer() == server; }));
    EXPECT_EQ(statePaths(), QStringList{QStringLiteral("/a")});

    // A record of the same server read anew (no key yet) is found by its backend id.
    auto unsaved = std::make_shared<Server>();
    unsaved->supabaseId = QStringLiteral("s1");
    // The later stamp is what puts "/b" ahead of "/a" in the newest-first state; with equal stamps
    // nothing in the times would decide between them.
    clock = clock.addMicroseconds(10);
    eventBus->fire(PersistPathItemEvent{unsaved, {item(QStringLiteral("/b"))}});
    ASSERT_TRUE(waitUntil([&] { return manager.state().size() == 2; }));
    EXPECT_EQ(statePaths().first(), QStringLiteral("/b"));
    EXPECT_LT(unsaved->id, 0); // the stored one was used, this one stays unsaved

    // Nothing stored under that id: dropped, and no server is created.
    auto unknown = std::make_shared<Server>();
    unknown->supabaseId = QStringLiteral("nobody");
    eventBus->fire(PersistPathItemEvent{unknown, {item(QStringLiteral("/c"))}});
    // A dropped event gives no sign to wait for, so the event loop runs for a fixed while before
    // the counts are taken. They must still be one server, s1, and two items, "/a" and "/b".
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(store->count<Server>(), 1);
    EXPECT_EQ(store->count<PathItem>(), 2);

    // Deselecting keeps the state; a merge for another server does not touch it.
    eventBus->fire(SelectedServerChangedEvent{nullptr});
    ASSERT_TRUE(waitUntil([&] { return !manager.currentServer(); }));
    EXPECT_EQ(manager.state().size(), 2);
}

// The result is -1, 0 or 1, and descending order flips its sign. The two items are chosen so that
// the keys disagree: a comes before b by name and date but after it by size, so a mix-up of size
// with another key shows.
TEST_F(FileManagerTest, ComparatorOrdersByEachKeyInBothDirections)
{
    auto a = item(QStringLiteral("/B.txt"));
    a->sizeInt = 10;
    a->modAt = QStringLiteral("2024-05-01 09:30");
    auto b = item(QStringLiteral("/a.txt"));
    // Compared as numbers, 9 comes before 10. Compared as text, "10" would come first and the size
    // rows would change sign.
    b->sizeInt = 9;
    b->modAt = QStringLiteral("2024-05-01 10:00");
    auto bare = item(QStringLiteral("/c"));
    // item() sets a name but no size or date, so after this all three sort keys are absent.
    bare->name.reset();
    struct Case {
        SortByProp key;
        bool ascending;
        // Plain pointers: a, b and bare own the items and outlive the table.
        const PathItem *x;
        const PathItem *y;
        int expected;
    };
    const std::vector<Case> cases{
        {SortByProp::name, true, a.get(), b.get(), -1}, // 'B' before 'a': code units, case-sensitive
        {SortByProp::name, false, a.get(), b.get(), 1},
        {SortByProp::name, true, a.get(), a.get(), 0},
        {SortByProp::size, true, a.get(), b.get(), 1},
        {SortByProp::size, false, a.get(), b.get(), -1},
        {SortByProp::date, true, a.get(), b.get(), -1}, // 09:30 before 10:00
        {SortByProp::date, false, a.get(), b.get(), 1},
        {SortByProp::name, true, bare.get(), a.get(), -1}, // absent first
        {SortByProp::size, true, bare.get(), a.get(), -1},
        {SortByProp::date, true, bare.get(), a.get(), -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(manager.comparator(*c.x, *c.y, c.ascending, c.key), c.expected)
            << int(c.key) << " ascending " << c.ascending << " " << c.x->path->toStdString();

    // Without a key, the manager's own (date at first).
    EXPECT_EQ(manager.sortBy(), SortByProp::date);
    // The same call gives -1 by date and, after setSortBy(), 1 by size, so the key is looked up at
    // each call.
    EXPECT_EQ(manager.comparator(*a, *b, true), -1);
    manager.setSortBy(SortByProp::size);
    EXPECT_EQ(manager.comparator(*a, *b, true), 1);
    EXPECT_TRUE(DbFileManager::defaultAscending(SortByProp::name));
    EXPECT_FALSE(DbFileManager::defaultAscending(SortByProp::size));
    EXPECT_FALSE(DbFileManager::defaultAscending(SortByProp::date));
}

// Items are matched by path, not by identity, and one call removes one item at most. From a1, b,
// a2 the first call takes a2, the second finds nothing, and the third takes a1.
TEST_F(FileManagerTest, PositionedItemsPopTheMostRecentOfAPath)
{
    auto a1 = item(QStringLiteral("/a"), true);
    auto b = item(QStringLiteral("/a/b"), true);
    auto a2 = item(QStringLiteral("/a"), true);
    manager.pushPositionedPathItem(a1);
    manager.pushPositionedPathItem(b);
    manager.pushPositionedPathItem(a2);
    manager.popPositionedPathItems(*item(QStringLiteral("/a")));
    // The lists compare pointers, so finding a1 here and not a2 shows that the later of the two
    // was removed.
    EXPECT_EQ(manager.positionedItems(), (PathItemList{a1, b}));
    manager.popPositionedPathItems(*item(QStringLiteral("/nowhere")));
    EXPECT_EQ(manager.positionedItems().size(), 2);
    // a1 lies below b, so the match need not be the last item pushed; b stays where it is.
    manager.popPositionedPathItems(*a1);
    EXPECT_EQ(manager.positionedItems(), PathItemList{b});
}

TEST(UpdateProgress, FirstReportEveryPointGainedAndTheEnd)
{
    struct Step {
        qint64 done;
        qint64 total;
        bool calls;
        std::optional<double> progress;
    };
    // The rows run in order on one item and build on each other. The gain is measured from the
    // last reported progress, not from the previous row: 101 is just 0.0001 beyond 100, but 0.0101
    // beyond the 0.0 still held, so it is reported. Between reports the item's progress does not
    // move.
    const QList<Step> steps{
        {0, 10000, true, 0.0},     // the first report always
        {50, 10000, false, 0.0},   // a gain of 0.005
        {100, 10000, false, 0.0},  // exactly one point is not more than one
        {101, 10000, true, 0.0101},
        {9000, 10000, true, 0.9},
        {10000, 10000, true, 1.0}, // the end
    };
    PathItem item;
    item.isOngoing = true;
    int calls = 0;
    for (const Step &s : steps) {
        const int before = calls;
        TransferService::updateProgress(s.done, s.total, item, [&] { ++calls; });
        EXPECT_EQ(calls - before, s.calls ? 1 : 0) << s.done;
        ASSERT_TRUE(item.progress.has_value());
        EXPECT_DOUBLE_EQ(*item.progress, *s.progress) << s.done;
    }
    EXPECT_EQ(item.isOngoing, false);
    EXPECT_EQ(item.isSucceeded, true);

    // An unknown total is indeterminate, never negative, and not yet finished.
    PathItem unknown;
    unknown.isOngoing = true;
    // Set beforehand so that the missing value below shows it was cleared. Dividing by the total
    // of -1 would give -4096 instead.
    unknown.progress = 0.3;
    TransferService::updateProgress(4096, -1, unknown, [&] { ++calls; });
    EXPECT_FALSE(unknown.progress.has_value());
    EXPECT_EQ(unknown.isOngoing, true);
    EXPECT_FALSE(unknown.isSucceeded.has_value());
}
