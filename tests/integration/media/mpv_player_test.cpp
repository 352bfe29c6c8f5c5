/*
 * Plays the demo video from the simulated portal through an MpvPlayer with null audio output and
 * no picture, and checks what the player reports, what it sends and what it leaves behind. Most
 * tests open the stream with a bearer header and then poll with waitUntil, because loading, track
 * lists and positions arrive some time after the call. The peer's counters give the server's side
 * of the same playback, by status. Several tests follow the token: into the relay, towards a
 * foreign host named by a playlist, and into the log. The last one compares this process's threads
 * before, during and after a player's life.
 */
#include "media_peer.h"

#include "fixtures/test_support.h"
#include "globals.h"
#include "services/media/mpv_library.h"
#include "services/media/mpv_player.h"
#include "services/media/selection_options.h"
#include "services/media/stream_relay.h"
#include "utilities/async.h"
#include "utilities/http_client.h"
#include "http/mini_http_server.h"
#include "utilities/logger.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMap>
#include <QFile>
#include <QSet>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <unistd.h>
#include "fixtures/test_namespaces.h"

namespace {

// Threads of this process, by id, with their names.
QMap<QString, QString> threads()
{
    // Keyed by thread id because several threads may share a name; callers find new threads by ids
    // that an earlier snapshot lacks.
    QMap<QString, QString> out;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        // A thread may end between the listing and this open; it is then left out. The kernel ends
        // the name with a newline, hence the trim.
        if (comm.open(QIODevice::ReadOnly))
            out.insert(tid, QString::fromUtf8(comm.readAll()).trimmed());
    }
    return out;
}

// Processes whose parent is this one.
int childProcesses()
{
    int n = 0;
    const QString self = QString::number(getpid());
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // Skips directories of /proc that are no process, and processes that ended since the
        // listing.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // With "42 (my app) S 17 ..." the text after the last ")" and one space is "S 17 ...", so
        // field 0 is the state and field 1 the parent's id, "17". Taking the last bracket matters
        // because a command name may hold brackets too.
        const QString text = QString::fromUtf8(stat.readAll());
        // pid (comm) state ppid ...: the command may hold spaces, so read after its ")".
        const QStringList fields = text.mid(text.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        n += fields.value(1) == self;
    }
    return n;
}

// Shared set-up for the player tests. Players live in the test bodies, so they are gone before the
// members are destroyed in reverse order: library, peer, then globals.
class MpvPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString error;
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a peer
        // that did not start.
        ASSERT_TRUE(peer.start(&error)) << error.toStdString();
    }

    // An invalid player is reported but still returned: the ASSERT macros need a void function, so
    // the caller carries on with it.
    std::unique_ptr<MpvPlayer> makePlayer(const QString &logLevel = QStringLiteral("warn"))
    {
        MpvPlayer::Config config;
        // mpv's null output needs no sound device but still keeps time, so positions advance at
        // the pace the tests measure.
        config.audioOutput = QStringLiteral("null");
        config.video = false;
        config.logLevel = logLevel;
        auto player = std::make_unique<MpvPlayer>(library, config);
        EXPECT_TRUE(player->isValid()) << player->errorString().toStdString();
        return player;
    }

    static MpvPlayer::Headers bearer(const QString &token)
    {
        return {{QByteArrayLiteral("Authorization"), "Bearer " + token.toUtf8()}};
    }

    TestGlobals globals;
    MediaPeer peer;
    MpvLibrary library;
};

TEST_F(MpvPlayerTest, PlaysThePortalStreamWithTheBearerHeader)
{
    auto player = makePlayer();
    bool playingSeen = false;
    // Latches the first true, so a later pause or end cannot clear what was seen.
    QObject::connect(player.get(), &MpvPlayer::playingChanged, [&](bool playing) { playingSeen = playingSeen || playing; });
    player->open(QUrl(peer.streamUrl(MediaPeer::videoPath)), bearer(peer.token()));
    ASSERT_TRUE(waitUntil([&] { return player->isLoaded(); }, std::chrono::seconds(20))) << player->failure().toStdString();
    EXPECT_TRUE(waitUntil([&] { return player->position() > 1.0; }, std::chrono::seconds(20)));
    EXPECT_NEAR(player->duration(), 12.0, 0.5);
    EXPECT_TRUE(playingSeen);
    EXPECT_TRUE(player->isPlaying());
    // The portal served the stream to the bearer (ranges or whole) and refused nothing.
    EXPECT_GT(peer.answers(QStringLiteral("/dir/stream"), 200) + peer.answers(QStringLiteral("/dir/stream"), 206), 0);
    EXPECT_EQ(peer.answers(QStringLiteral("/dir/stream"), 401), 0);

    player->setPaused(true);
    EXPECT_TRUE(waitUntil([&] { return !player->isPlaying(); }));
    // Read only after the pause has taken effect. Had playback gone on, the 400 ms below would
    // move the position by about 0.4 s, eight times the tolerance of 0.05.
    const double pausedAt = player->position();
    spinFor(std::chrono::milliseconds(400));
    EXPECT_NEAR(player->position(), pausedAt, 0.05);
    // The player is still paused here, so the position has to reach 8 s through the seek itself,
    // not by playing on.
    player->seekTo(8.0);
    EXPECT_TRUE(waitUntil([&] { return std::abs(player->position() - 8.0) < 0.5; }, std::chrono::seconds(10)));
}

TEST_F(MpvPlayerTest, ReportsItsTracksAndSwitchesAudioSubtitleAndSpeed)
{
    auto player = makePlayer();
    player->open(QUrl(peer.streamUrl(MediaPeer::videoPath)), bearer(peer.token()));
    // Four entries are "auto", "no" and the file's two audio tracks. Waiting for the full count
    // keeps the copy below from being taken before the file is read.
    ASSERT_TRUE(waitUntil([&] { return player->tracks().audio.size() == 4; }, std::chrono::seconds(20)));
    const MediaTracks tracks = player->tracks();
    // The player's own "auto" and "no" lead both lists.
    EXPECT_EQ(tracks.audio.value(0).id, QStringLiteral("auto"));
    EXPECT_EQ(tracks.audio.value(1).id, QStringLiteral("no"));
    EXPECT_EQ(tracks.audio.value(2), (MediaTrack{QStringLiteral("1"), QStringLiteral("English"), QStringLiteral("eng")}));
    EXPECT_EQ(tracks.audio.value(3), (MediaTrack{QStringLiteral("2"), QStringLiteral("Chinese"), QStringLiteral("chi")}));
    // "auto", "no" and a single subtitle track, which therefore stands at index 2 with id "1".
    ASSERT_EQ(tracks.subtitle.size(), 3);
    EXPECT_EQ(tracks.subtitle.value(2).id, QStringLiteral("1"));
    EXPECT_TRUE(SelectionOptions::withAudios(tracks));
    EXPECT_TRUE(SelectionOptions::withSubtitles(tracks));
    // Waits until the player has settled on track 1, so that the switch to 2 below is a real
    // change and not the first choice.
    ASSERT_TRUE(waitUntil([&] { return player->audioId() == QLatin1String("1"); }));

    player->setAudioTrack(QStringLiteral("2"));
    EXPECT_TRUE(waitUntil([&] { return player->audioId() == QLatin1String("2"); }));
    player->setSubtitleTrack(QStringLiteral("1"));
    EXPECT_TRUE(waitUntil([&] { return player->subtitleId() == QLatin1String("1"); }));
    player->setSubtitleTrack(QStringLiteral("no"));
    EXPECT_TRUE(waitUntil([&] { return player->subtitleId() == QLatin1String("no"); }));
    player->setRate(1.5);
    // 1.5 has an exact binary form, so comparing with == needs no tolerance.
    EXPECT_TRUE(waitUntil([&] { return player->rate() == 1.5; }));

    // The speed list marks the new rate as the current one.
    const QList<SelectionOption> speeds = SelectionOptions::build(Selection::speed, player->choices());
    ASSERT_EQ(speeds.size(), 5);
    EXPECT_TRUE(speeds.at(3).current);
    EXPECT_EQ(speeds.at(3).label, QStringLiteral("1.5"));
    // Time runs faster: about 1.5 s of video a second, measured over a stretch
    // in which playback moves (a track switch may hold it for a moment).
    const auto fasterThanTheClock = [&] {
        // Compares the advance with the measured time, not with the nominal 700 ms, since the spin
        // may last longer. Over 0.7 s the limit is 0.84 s of video: normal speed gives 0.7 and
        // fails, rate 1.5 gives 1.05 and passes.
        const double from = player->position();
        QElapsedTimer clock;
        clock.start();
        spinFor(std::chrono::milliseconds(700));
        return player->position() - from > 1.2 * (clock.elapsed() / 1000.0);
    };
    bool faster = false;
    // Stops at the first stretch that moves fast enough. Four stretches at rate 1.5 use about 4.2
    // s of the 12 s video, so the end is not reached while measuring.
    for (int attempt = 0; attempt < 4 && !faster; ++attempt)
        faster = fasterThanTheClock();
    EXPECT_TRUE(faster);
}

TEST_F(MpvPlayerTest, ARefusedTokenLeavesNoTracksAndOnlyTheSpeedChoice)
{
    auto player = makePlayer();
    QString failure;
    QObject::connect(player.get(), &MpvPlayer::failed, [&](const QString &reason) { failure = reason; });
    player->open(QUrl(peer.streamUrl(MediaPeer::videoPath)), bearer(QStringLiteral("not-a-token-of-this-server")));
    ASSERT_TRUE(waitUntil([&] { return !failure.isEmpty(); }, std::chrono::seconds(20)));
    // Ties the failure to the portal's refusal; a connection that never got through would also
    // raise it, but would leave this count at zero.
    EXPECT_GT(peer.answers(QStringLiteral("/dir/stream"), 401), 0);
    EXPECT_FALSE(player->isLoaded());
    EXPECT_FALSE(player->isPlaying());
    EXPECT_TRUE(player->tracks().audio.isEmpty());
    EXPECT_TRUE(player->tracks().subtitle.isEmpty());
    EXPECT_FALSE(SelectionOptions::withAudios(player->tracks()));
    EXPECT_FALSE(SelectionOptions::withSubtitles(player->tracks()));
    // The speed list does not depend on a loaded file: the same five entries as during playback.
    EXPECT_EQ(SelectionOptions::build(Selection::speed, player->choices()).size(), 5);
}

TEST_F(MpvPlayerTest, APlaylistFromThePortalNeverTakesTheTokenToAnotherHost)
{
    // The portal answers the stream with a playlist, or a segment list, whose
    // entry is another loopback address that records what reaches it.
    for (const QString &format : {QStringLiteral("m3u"), QStringLiteral("hls")}) {
        SCOPED_TRACE(format.toStdString());
        MiniHttpServer elsewhere;
        QList<QMap<QByteArray, QByteArray>> seen;
        elsewhere.setHandler([&seen](const HttpServerRequest &request, HttpResponder responder) {
            seen.append(request.headers);
            responder.respond(404);
        });
        ASSERT_TRUE(elsewhere.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        const QString there = QStringLiteral("http://127.0.0.2:%1/elsewhere/clip.mkv").arg(elsewhere.port());
        peer.server().setHostile({{QStringLiteral("playlistElsewhere"), there}, {QStringLiteral("playlistFormat"), format}});

        auto player = makePlayer();
        player->open(QUrl(peer.streamUrl(MediaPeer::videoPath)), bearer(peer.token()));
        // Has to be fatal: with no request recorded, the header loop below would run over an empty
        // list and prove nothing.
        ASSERT_TRUE(waitUntil([&] { return !seen.isEmpty(); }, std::chrono::seconds(20))) << "the player did not follow the entry";
        // Gives the player time for follow-up requests, so that retries are examined as well as
        // the first request.
        spinFor(std::chrono::milliseconds(300));
        for (const auto &headers : seen) {
            // The name is checked first, then each value, so a token sent under some other header
            // name is found too.
            EXPECT_FALSE(headers.contains("authorization"));
            for (const QByteArray &value : headers)
                EXPECT_FALSE(value.contains(peer.token().toUtf8()));
        }
        // The portal itself got the bearer and answered.
        EXPECT_GT(peer.answers(QStringLiteral("/dir/stream"), 200), 0);
        EXPECT_EQ(peer.answers(QStringLiteral("/dir/stream"), 401), 0);
        player.reset();
    }

    // The portal's own video still plays with its token.
    peer.server().setHostile({{QStringLiteral("playlistElsewhere"), QString()}});
    auto player = makePlayer();
    player->open(QUrl(peer.streamUrl(MediaPeer::videoPath)), bearer(peer.token()));
    EXPECT_TRUE(waitUntil([&] { return player->position() > 1.0; }, std::chrono::seconds(20))) << player->failure().toStdString();
    player->seekTo(8.0);
    EXPECT_TRUE(waitUntil([&] { return std::abs(player->position() - 8.0) < 0.5; }, std::chrono::seconds(10)));
}

TEST_F(MpvPlayerTest, TheRelayServesOnlyItsOwnAddress)
{
    // Another local user can reach the relay's port; without its path it gets nothing.
    StreamRelay relay;
    // The relay hands out a local address that stands for the portal's; the bearer stays with the
    // relay and, as checked below, is not part of that address.
    const QUrl local = relay.relay(QUrl(peer.streamUrl(MediaPeer::videoPath)), bearer(peer.token()));
    ASSERT_TRUE(local.isValid());
    EXPECT_EQ(local.host(), QStringLiteral("127.0.0.1"));
    EXPECT_FALSE(local.toString().contains(peer.token()));
    // Keeps the relay's host and port but takes the portal's own path and query: knowing which
    // video is played is not enough to get it.
    QUrl guessed = local;
    guessed.setPath(QStringLiteral("/dir/stream"));
    guessed.setQuery(QStringLiteral("p=") + MediaPeer::encodePath(MediaPeer::videoPath));
    // An unchanged count shows that the relay gave the 404 itself and did not ask the portal
    // first.
    const int before = peer.requests(QStringLiteral("/dir/"));
    EXPECT_EQ(blockOn(HttpClient().send(HttpRequest::get(guessed, std::chrono::seconds(5)))).status, 404);
    EXPECT_EQ(peer.requests(QStringLiteral("/dir/")), before);
    HttpRequest ranged = HttpRequest::get(local, std::chrono::seconds(5));
    // Both ends of a byte range are included, so 0-99 is 100 bytes, answered with 206 for partial
    // content.
    ranged.setHeader("Range", "bytes=0-99");
    const HttpResponse answer = blockOn(HttpClient().send(ranged));
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(answer.body.size(), 100);
    // Of the two requests so far, the ranged one was passed on and the guessed one turned away.
    EXPECT_EQ(relay.relayed(), 1);
    EXPECT_EQ(relay.refused(), 1);
    // A picture address of the same portal is not this relay's either.
    const QUrl second = relay.relay(QUrl(peer.fileUrl(MediaPeer::picturePath)), bearer(peer.token()));
    // The second relay() call replaced the first address: the old one now gets 404 and only the
    // newest is served.
    EXPECT_EQ(blockOn(HttpClient().send(HttpRequest::get(local, std::chrono::seconds(5)))).status, 404);
    EXPECT_EQ(blockOn(HttpClient().send(HttpRequest::get(second, std::chrono::seconds(5)))).status, 200);
}

TEST_F(MpvPlayerTest, TheTokenNeverReachesALogLineEvenAtMpvsTraceLevel)
{
    // Every line of every level, masked as it leaves the process: the logger's
    // console echo, with stderr caught in a file.
    QTemporaryFile caught;
    ASSERT_TRUE(caught.open());
    std::fflush(stderr);
    // Keeps a copy of the real stderr, then puts the file in its place at descriptor level, which
    // also catches output written below Qt. The flush before it sends older buffered text to the
    // old target.
    const int saved = dup(STDERR_FILENO);
    dup2(caught.handle(), STDERR_FILENO);
    logger->setConsoleEcho(true);
    const QString token = peer.token();
    bool played = false;
    {
        // The inner block destroys the player while stderr is still redirected, so lines written
        // during its shutdown are caught too.
        auto player = makePlayer(QStringLiteral("trace"));
        player->open(QUrl(peer.streamUrl(MediaPeer::videoPath)), bearer(token));
        played = waitUntil([&] { return player->position() > 0.5; }, std::chrono::seconds(20));
    }
    logger->setConsoleEcho(false);
    // Flushes before the descriptor is switched back; otherwise buffered lines would miss the file
    // and escape the checks.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    // Asserted only now, because a fatal failure returns at once and would have left the whole
    // process's stderr pointing at the file.
    ASSERT_TRUE(played);
    // The duplicated descriptor shares its offset with this file, so after the writes it stands at
    // the end.
    caught.seek(0);
    const QString text = QString::fromUtf8(caught.readAll());
    // mpv wrote its requests; it never had the header, which the relay adds.
    EXPECT_TRUE(text.contains(QLatin1String("mpv "))) << text.left(2000).toStdString();
    EXPECT_FALSE(text.contains(QLatin1String("Authorization"), Qt::CaseInsensitive)) << text.left(2000).toStdString();
    EXPECT_FALSE(text.contains(token));
    // The first 24 characters alone must be missing too, which catches a token that was logged cut
    // short.
    EXPECT_FALSE(text.contains(token.left(24)));
}

TEST_F(MpvPlayerTest, ReleasingThePlayerEndsItsThreadsAndStartsNoProcess)
{
    // Taken before the player exists, so the threads of the fixture and the peer count as known
    // and only later ones are looked at.
    const QMap<QString, QString> before = threads();
    auto player = makePlayer();
    player->open(QUrl(peer.streamUrl(MediaPeer::videoPath)), bearer(peer.token()));
    ASSERT_TRUE(waitUntil([&] { return player->position() > 0.5; }, std::chrono::seconds(20)));
    QStringList during;
    const QMap<QString, QString> playing = threads();
    for (auto it = playing.cbegin(); it != playing.cend(); ++it)
        if (!before.contains(it.key()))
            during << it.value();
    EXPECT_FALSE(during.isEmpty()); // the player runs its own
    EXPECT_EQ(childProcesses(), 0);

    bool shutdownSeen = false;
    QObject::connect(player.get(), &MpvPlayer::shuttingDown, [&] { shutdownSeen = true; });
    player.reset();
    // The signal has to come from within the destructor: the flag is read right after reset(),
    // with no waiting.
    EXPECT_TRUE(shutdownSeen);
    QStringList left;
    // Ended threads may stay listed for a moment, so this polls. The list is cleared on each pass
    // and so holds just the last scan, which the failure message prints.
    EXPECT_TRUE(waitUntil([&] {
        left.clear();
        const QMap<QString, QString> now = threads();
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (!before.contains(it.key()))
                left << it.value();
        return left.isEmpty();
    }, std::chrono::seconds(5))) << "threads during playback: " << during.join(QStringLiteral(", ")).toStdString()
                                 << "; left: " << left.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(childProcesses(), 0);
}

} // namespace
