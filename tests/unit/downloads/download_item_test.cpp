// The task predicates the list is drawn by, the info-hash rule, and how
// tolerant the reading of a task object is.

#include "models/downloader_state.h"
#include "services/portal/download_item.h"
#include "utilities/errors.h"

#include <QJsonArray>
#include <QJsonObject>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Builds a task with a speed and a remaining time always set. When a predicate then hides the
// time, the cause is the status or the byte counts and not a missing estimate.
DownloadItem task(bool torrent, const char *status, qint64 size, qint64 down)
{
    DownloadItem t;
    t.gid = QStringLiteral("g");
    t.isTorrent = torrent;
    t.status = QString::fromLatin1(status);
    t.size = size;
    t.downBytes = down;
    t.rateDownload = 1000;
    t.eta = 12.0;
    return t;
}

} // namespace

TEST(DownloadItemTest, PredicatesForEveryKindOfTask)
{
    struct Case {
        const char *name;
        DownloadItem task;
        // Filled by position in the table, in this order.
        bool finished, running, bar, pausable;
    };
    const qint64 mb = 1000 * 1000;
    // For links the status decides: active means running even at 10 of 10 MB, and paused still
    // keeps the bar. Torrents are finished when a known size is reached, and running when the byte
    // count differs from the size, so 5 of 10 MB counts as running even while paused, and 0 of 0
    // is neither. In both groups pausable means active and not finished, which is why a seeding
    // torrent is not pausable.
    const Case cases[] = {
        // Links: judged by their status.
        {"link active", task(false, "active", 10 * mb, 3 * mb), false, true, true, true},
        {"link active, size unknown", task(false, "active", 0, 0), false, true, true, true},
        {"link paused", task(false, "paused", 10 * mb, 3 * mb), false, false, true, false},
        {"link waiting", task(false, "waiting", 10 * mb, 0), false, false, false, false},
        {"link error", task(false, "error", 10 * mb, 3 * mb), false, false, false, false},
        {"link complete", task(false, "complete", 10 * mb, 10 * mb), true, false, false, false},
        {"link with another status", task(false, "removed", 10 * mb, 3 * mb), false, false, false, false},
        {"link whose bytes are all there but still active", task(false, "active", 10 * mb, 10 * mb), false, true, true, true},
        // Torrents: judged by their byte counts.
        {"torrent downloading", task(true, "active", 10 * mb, 3 * mb), false, true, true, true},
        {"torrent seeding", task(true, "active", 10 * mb, 10 * mb), true, false, false, false},
        {"torrent complete", task(true, "complete", 10 * mb, 10 * mb), true, false, false, false},
        {"torrent without its size", task(true, "active", 0, 0), false, false, false, true},
        {"torrent without its size, some bytes in", task(true, "active", 0, 4096), false, true, true, true},
        {"torrent paused halfway", task(true, "paused", 10 * mb, 5 * mb), false, true, true, false},
        {"torrent paused without its size", task(true, "paused", 0, 0), false, false, false, false},
        {"torrent in error halfway", task(true, "error", 10 * mb, 5 * mb), false, true, true, false},
        {"torrent waiting", task(true, "waiting", 10 * mb, 0), false, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.task.finished(), c.finished);
        EXPECT_EQ(c.task.running(), c.running);
        // The bar follows running, except that a paused link shows one without running.
        EXPECT_EQ(c.task.withProgressBar(), c.bar);
        EXPECT_EQ(c.task.pausable(), c.pausable);
    }
}

TEST(DownloadItemTest, TheTorrentThatNeverLearnsItsSize)
{
    // Active, nothing known: pausable but not running, so no speed, no time, no bar.
    DownloadItem t = task(true, "active", 0, 0);
    // Pausable looks at the status, while running looks at the bytes, 0 of 0 here, so the two
    // disagree.
    EXPECT_TRUE(t.pausable());
    EXPECT_FALSE(t.running());
    EXPECT_FALSE(t.withProgressBar());
    EXPECT_FALSE(t.showsEta());
    // Some bytes in: running, a bar without value, still no remaining time.
    t.downBytes = 4096;
    EXPECT_TRUE(t.running());
    EXPECT_TRUE(t.withProgressBar());
    EXPECT_TRUE(t.indeterminate());
    // The estimate of 12 seconds is set, but without a size it is not shown.
    EXPECT_FALSE(t.showsEta());
    // A paused task's bar stands still, even without a size.
    t.status = QStringLiteral("paused");
    EXPECT_FALSE(t.indeterminate());
}

TEST(DownloadItemTest, RemainingTimeNeedsARunningTaskWithSizeAndEstimate)
{
    DownloadItem t = task(false, "active", 1000, 10);
    EXPECT_TRUE(t.showsEta());
    // Removes the estimate alone; status and size still qualify, so the missing estimate explains
    // the result.
    t.eta.reset();
    EXPECT_FALSE(t.showsEta());
    // A whole new task brings the estimate back, leaving the paused status as the only reason for
    // the refusal.
    t = task(false, "paused", 1000, 10);
    EXPECT_FALSE(t.showsEta());
}

TEST(DownloadItemTest, ReadsTaskObjectsTolerantly)
{
    // The size is given as a floating-point number, which has to arrive as the exact integer
    // 658505728.
    const QJsonObject full{{"gid", "2089b05ecca3d829"}, {"name", "debian.iso"},     {"size", 658505728.0},
                           {"down_bytes", 1024},         {"status", "active"},        {"is_torrent", false},
                           {"rate_download", 3145728},   {"eta", 209.5},              {"progress", 0.0002}};
    const DownloadItem t = DownloadItem::fromJson(full);
    EXPECT_EQ(t.gid, "2089b05ecca3d829");
    EXPECT_EQ(t.name, "debian.iso");
    EXPECT_EQ(t.size, 658505728);
    EXPECT_EQ(t.downBytes, 1024);
    EXPECT_EQ(t.rateDownload, 3145728);
    ASSERT_TRUE(t.eta.has_value());
    EXPECT_DOUBLE_EQ(*t.eta, 209.5);
    EXPECT_DOUBLE_EQ(t.progress, 0.0002);

    // Null or missing values take their empty values; numbers as texts are read.
    const DownloadItem sparse = DownloadItem::fromJson(QJsonObject{{"gid", "a"}, {"eta", QJsonValue::Null}, {"size", "2048"}});
    // A null estimate stays empty instead of turning into 0, which would read as a task about to
    // finish.
    EXPECT_FALSE(sparse.eta.has_value());
    // The size came as the text "2048".
    EXPECT_EQ(sparse.size, 2048);
    EXPECT_EQ(sparse.downBytes, 0);
    EXPECT_FALSE(sparse.isTorrent);

    // A list skips entries that are not objects; anything but a list is refused.
    const QList<DownloadItem> list = DownloadItem::listFromJson(QJsonArray{full, 3, QJsonValue::Null, QJsonObject{{"gid", "b"}}});
    // Four entries go in; the number and the null are dropped, leaving the full task and the one
    // with gid "b". ASSERT protects the at(1) below.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.at(1).gid, "b");
    // A list wrapped in an object is refused too, so a caller has to take the array out first.
    EXPECT_THROW(DownloadItem::listFromJson(QJsonObject{{"tasks", QJsonArray{}}}), FormatError);
}

TEST(DownloadItemTest, OnlyA40CharacterHexTextBecomesAMagnetLink)
{
    const QString hash = QStringLiteral("c9e15763f722f23e98a29decdfae341b98d53056");
    struct Case {
        const char *name;
        QString text;
        QString sent;
    };
    // Both conditions must hold, 40 characters and all of them hex. The cases sit just beside that
    // limit: 39 and 41 characters, and 40 with a single g at the end. Whatever fails passes
    // through unchanged, and a hash in capitals keeps its case behind the prefix.
    const Case cases[] = {
        {"info-hash", hash, QStringLiteral("magnet:?xt=urn:btih:") + hash},
        {"info-hash in capitals", hash.toUpper(), QStringLiteral("magnet:?xt=urn:btih:") + hash.toUpper()},
        {"39 hex characters", hash.left(39), hash.left(39)},
        {"41 hex characters", hash + QLatin1Char('a'), hash + QLatin1Char('a')},
        {"40 characters, not hex", QStringLiteral("http://127.0.0.1:9/files/report-2024.zip"),
         QStringLiteral("http://127.0.0.1:9/files/report-2024.zip")},
        {"40 characters, one not hex", hash.left(39) + QLatin1Char('g'), hash.left(39) + QLatin1Char('g')},
        {"a magnet link", QStringLiteral("magnet:?xt=urn:btih:") + hash, QStringLiteral("magnet:?xt=urn:btih:") + hash},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DownloaderState::linkFromText(c.text), c.sent);
    }
    // The lengths are as the cases say.
    EXPECT_EQ(cases[4].text.size(), 40);
    // The indices 4 and 5 are positions in the table above, so a case inserted before them means
    // adjusting these checks. Without the right length those two cases would pass on length alone
    // and prove nothing about the hex rule.
    EXPECT_EQ(cases[5].text.size(), 40);
}
