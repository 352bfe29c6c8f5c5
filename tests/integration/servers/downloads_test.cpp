// The "/dl/" download tasks: they progress in time and survive a restart.

#include "server_fixture.h"

#include "fixtures/test_support.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
// Settings step handed to the fixture. Without demo content no other tasks take up the two active
// places, so a test knows which of its own tasks run and which wait.
void quiet(HomeServerConfig &c)
{
    c.seedDemoContent = false;
    c.downloads.maxActive = 2;
}

// Fetches the whole list anew on each call and picks one task. An unknown id gives an empty
// object, which is how the removal check sees that a task is gone. Two calls may catch a running
// task at different moments, so checks that compare fields with one another should use one stored
// result.
QJsonObject task(ServerFixture &f, const QString &gid)
{
    const HttpResponse r = f.get(QStringLiteral("/dl/list"));
    EXPECT_EQ(r.status, 200);
    for (const QJsonValue &v : r.json().array())
        if (v.toObject().value(QStringLiteral("gid")).toString() == gid)
            return v.toObject();
    return {};
}

// Returns the id under which the later requests address the task. If adding fails, the id is empty
// and the checks that follow fail too.
QString add(ServerFixture &f, const QString &link)
{
    const HttpResponse r = f.post(QStringLiteral("/dl/add_link"), QJsonObject{{QStringLiteral("link"), link}});
    EXPECT_EQ(r.status, 200) << link.toStdString() << ": " << r.body.toStdString();
    return r.json().object().value(QStringLiteral("gid")).toString();
}

// Gives an empty string for a task that is not in the list, which equals none of the states the
// tests wait for.
QString status(ServerFixture &f, const QString &gid)
{
    return task(f, gid).value(QStringLiteral("status")).toString();
}
} // namespace

// Follows one download from its first bytes to the end and checks the fields that change on the
// way.
TEST(Downloads, ALinkProgressesToComplete)
{
    ServerFixture f(quiet);
    const QString gid = add(f, QStringLiteral("http://127.0.0.1:9/mirror/files/photos.zip"));
    QJsonObject t = task(f, gid);
    // The name comes from the last part of the link's path.
    EXPECT_EQ(t.value(QStringLiteral("name")).toString(), QStringLiteral("photos.zip"));
    EXPECT_FALSE(t.value(QStringLiteral("is_torrent")).toBool());
    EXPECT_EQ(t.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    // Rate, remaining time and progress mean something only once bytes have arrived, so the test
    // waits for the first ones.
    ASSERT_TRUE(waitUntil([&] { return task(f, gid).value(QStringLiteral("down_bytes")).toInteger() > 0; }));
    // One snapshot for the checks that follow, so that size, bytes and rate belong to the same
    // moment. It has to be taken before the task completes.
    t = task(f, gid);
    EXPECT_GT(t.value(QStringLiteral("size")).toInteger(), t.value(QStringLiteral("down_bytes")).toInteger());
    EXPECT_GT(t.value(QStringLiteral("rate_download")).toInteger(), 0);
    // A number while the task runs. Once it is complete the field is null and not 0, as checked at
    // the end.
    EXPECT_TRUE(t.value(QStringLiteral("eta")).isDouble());
    const double progress = t.value(QStringLiteral("progress")).toDouble();
    // Progress counts in percent and not from 0 to 1: the finished task must report exactly 100.
    EXPECT_TRUE(progress > 0 && progress < 100);
    ASSERT_TRUE(waitUntil([&] { return status(f, gid) == QLatin1String("complete"); }, std::chrono::seconds(30)));
    t = task(f, gid);
    EXPECT_EQ(t.value(QStringLiteral("down_bytes")).toInteger(), t.value(QStringLiteral("size")).toInteger());
    EXPECT_EQ(t.value(QStringLiteral("progress")).toDouble(), 100.0);
    EXPECT_TRUE(t.value(QStringLiteral("eta")).isNull());
    EXPECT_EQ(t.value(QStringLiteral("rate_download")).toInteger(), 0);
}

// The steps build on each other: with two places for three tasks, the state of each depends on
// what was done to the others before.
TEST(Downloads, WaitingPausedErrorAndStart)
{
    // Starts from the quiet settings and then sets the speed to 1048576 bytes per second, so that
    // the tasks are still running while the test looks at them.
    ServerFixture f([](HomeServerConfig &c) {
        quiet(c);
        c.downloads.bytesPerSecond = 1024 * 1024; // slow enough to watch
    });
    const QString a = add(f, QStringLiteral("http://127.0.0.1:9/a/one.iso"));
    const QString b = add(f, QStringLiteral("http://127.0.0.1:9/a/two.iso"));
    // Added last, so it finds both places taken. Its ftp link is accepted as well as the http
    // ones.
    const QString c = add(f, QStringLiteral("ftp://127.0.0.1:9/a/three.iso"));
    EXPECT_EQ(status(f, a), QStringLiteral("active"));
    EXPECT_EQ(status(f, b), QStringLiteral("active"));
    EXPECT_EQ(status(f, c), QStringLiteral("waiting")); // two at a time

    EXPECT_EQ(f.post(QStringLiteral("/dl/pause"), QJsonObject{{"gid", a}}).status, 200);
    EXPECT_EQ(status(f, a), QStringLiteral("paused"));
    EXPECT_EQ(status(f, c), QStringLiteral("active")); // took the free place
    const qint64 pausedAt = task(f, a).value(QStringLiteral("down_bytes")).toInteger();
    // A fixed wait, because the check is that nothing happens. At the speed set above, a task that
    // still ran would have gained bytes in this time.
    spinFor(std::chrono::milliseconds(300));
    EXPECT_EQ(task(f, a).value(QStringLiteral("down_bytes")).toInteger(), pausedAt);
    EXPECT_EQ(task(f, a).value(QStringLiteral("rate_download")).toInteger(), 0);
    EXPECT_EQ(f.post(QStringLiteral("/dl/start"), QJsonObject{{"gid", a}}).status, 200);
    // Starting a task again does not push out those that run: b and c hold both places, so this
    // one has to queue.
    EXPECT_EQ(status(f, a), QStringLiteral("waiting"));

    EXPECT_EQ(f.post(QStringLiteral("/dl/remove"), QJsonObject{{"gid", b}}).status, 200);
    EXPECT_TRUE(task(f, b).isEmpty());

    // The id fits no task, so each of the three actions must answer 404.
    for (const char *action : {"/dl/start", "/dl/pause", "/dl/remove"})
        EXPECT_EQ(f.post(QString::fromLatin1(action), QJsonObject{{"gid", "ffffffffffffffff"}}).status, 404) << action;
    // These fail for different reasons: no link at all, schemes that are not accepted, a magnet
    // without a hash, and an empty text. The request after the loop sends a number where a text
    // belongs. None of them may create a task, so the answer is 400.
    for (const char *link : {"not a link", "file:///etc/passwd", "magnet:?dn=nohash", "javascript:alert(1)", ""})
        EXPECT_EQ(f.post(QStringLiteral("/dl/add_link"), QJsonObject{{"link", link}}).status, 400) << link;
    EXPECT_EQ(f.post(QStringLiteral("/dl/add_link"), QJsonObject{{"link", 42}}).status, 400);
}

// Lets one download fail by its link and then succeed on a second start, and fails another through
// the control requests.
TEST(Downloads, BrokenLinksFailAndGoThroughWhenStartedAgain)
{
    ServerFixture f(quiet);
    const QString broken = add(f, QStringLiteral("http://127.0.0.1:9/broken/x.bin"));
    ASSERT_TRUE(waitUntil([&] { return status(f, broken) == QLatin1String("error"); }, std::chrono::seconds(30)));
    const QJsonObject failed = task(f, broken);
    // The failure comes partway: the size is already known, but not all the bytes have arrived.
    EXPECT_LT(failed.value(QStringLiteral("down_bytes")).toInteger(), failed.value(QStringLiteral("size")).toInteger());
    EXPECT_EQ(f.post(QStringLiteral("/dl/start"), QJsonObject{{"gid", broken}}).status, 200);
    EXPECT_TRUE(waitUntil([&] { return status(f, broken) == QLatin1String("complete"); }, std::chrono::seconds(30)));
    // A task can also be failed from control.
    const QString other = add(f, QStringLiteral("http://127.0.0.1:9/a/y.bin"));
    EXPECT_EQ(f.control("POST", QStringLiteral("/downloads/%1/fail").arg(other)).status, 200);
    // Read right after the control request without waiting, so the new state must be in place when
    // that request is answered.
    EXPECT_EQ(status(f, other), QStringLiteral("error"));
}

// Follows a magnet from unknown size through download and seeding to the end, then checks one that
// stays without a size.
TEST(Downloads, TorrentsWaitForMetadataThenSeed)
{
    ServerFixture f(quiet);
    const QString hash = QStringLiteral("c9e15763f722f23e98a29decdfae341b98d53056");
    // A single arg() fills just the lowest-numbered marker, here %1. The %20 in the name also
    // looks like a marker to QString, so a second arg() on this text would replace it.
    const QString magnet = add(f, QStringLiteral("magnet:?xt=urn:btih:%1&dn=Big%20Buck%20Bunny").arg(hash));
    QJsonObject t = task(f, magnet);
    EXPECT_TRUE(t.value(QStringLiteral("is_torrent")).toBool());
    EXPECT_EQ(t.value(QStringLiteral("name")).toString(), QStringLiteral("Big Buck Bunny"));
    // The size stays 0 until the metadata is there, while the name is already known from the link.
    EXPECT_EQ(t.value(QStringLiteral("size")).toInteger(), 0);
    EXPECT_EQ(t.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
    // Downloaded, it keeps seeding as "active", then completes.
    ASSERT_TRUE(waitUntil([&] {
        // Both numbers come from one snapshot. The size must be above 0, because before the
        // metadata arrives 0 of 0 bytes would already look finished.
        const QJsonObject now = task(f, magnet);
        const qint64 size = now.value(QStringLiteral("size")).toInteger();
        return size > 0 && now.value(QStringLiteral("down_bytes")).toInteger() == size;
    }, std::chrono::seconds(60)));
    // Must be read during seeding, so that phase has to last longer than the gap between the wait
    // above and this request.
    EXPECT_EQ(status(f, magnet), QStringLiteral("active"));
    EXPECT_TRUE(waitUntil([&] { return status(f, magnet) == QLatin1String("complete"); }));

    // A bare info-hash is a magnet too; one nobody seeds never learns its size.
    const QString bare = add(f, QStringLiteral("0000a5a7a6183aae1e09d831df6748d566095a10"));
    // Nothing is meant to change, so there is no condition to wait for and a fixed pause is used.
    // The checks after it show the task still active and without a size.
    spinFor(std::chrono::milliseconds(600));
    t = task(f, bare);
    EXPECT_TRUE(t.value(QStringLiteral("is_torrent")).toBool());
    EXPECT_EQ(t.value(QStringLiteral("size")).toInteger(), 0);
    EXPECT_EQ(t.value(QStringLiteral("status")).toString(), QStringLiteral("active"));
}

// Leaves one task running and one paused, restarts the server and expects to find both as they
// were.
TEST(Downloads, TasksSurviveARestart)
{
    ServerFixture f([](HomeServerConfig &c) {
        quiet(c);
        c.downloads.bytesPerSecond = 1024 * 1024;
    });
    const QString running = add(f, QStringLiteral("http://127.0.0.1:9/a/long.iso"));
    const QString paused = add(f, QStringLiteral("http://127.0.0.1:9/a/later.iso"));
    f.post(QStringLiteral("/dl/pause"), QJsonObject{{"gid", paused}});
    // Without this wait the bytes could still be 0, and the comparison after the restart would
    // hold even if the progress had been lost.
    ASSERT_TRUE(waitUntil([&] { return task(f, running).value(QStringLiteral("down_bytes")).toInteger() > 0; }));
    const qint64 before = task(f, running).value(QStringLiteral("down_bytes")).toInteger();
    f.restart();
    EXPECT_EQ(status(f, paused), QStringLiteral("paused"));
    // At least as many and not equal, since the task can gain bytes between the reading and the
    // restart, and again after it.
    EXPECT_GE(task(f, running).value(QStringLiteral("down_bytes")).toInteger(), before);
    EXPECT_EQ(status(f, running), QStringLiteral("active"));
    // And it goes on from there.
    const qint64 after = task(f, running).value(QStringLiteral("down_bytes")).toInteger();
    // Compares with a value read after the restart. The earlier one could be passed by stored
    // progress alone, without the download going on.
    EXPECT_TRUE(waitUntil([&] { return task(f, running).value(QStringLiteral("down_bytes")).toInteger() > after; }));
}

// Uses the fixture without the quiet settings, so the list is filled with demo tasks and the test
// adds none.
TEST(Downloads, DemoTasksShowEveryState)
{
    ServerFixture f;
    // A set, because several tasks may share a state and it only matters which states occur.
    // "waiting" is not among the ones required below.
    QSet<QString> states;
    bool torrent = false;
    for (const QJsonValue &v : f.get(QStringLiteral("/dl/list")).json().array()) {
        states.insert(v.toObject().value(QStringLiteral("status")).toString());
        torrent = torrent || v.toObject().value(QStringLiteral("is_torrent")).toBool();
    }
    for (const char *s : {"active", "paused", "error", "complete"})
        EXPECT_TRUE(states.contains(QLatin1String(s))) << s;
    EXPECT_TRUE(torrent);
}
