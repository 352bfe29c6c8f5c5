// The video page on loopback: time from opening the page to its first frame
// drawn, and the CPU it takes to play the demo video at 1x next to the mpv
// command-line player playing the same stream with the same header, in the
// same run. It needs OpenGL, so it runs on a virtual display. From the build
// folder:
//   xvfb-run -a -s "-screen 0 1920x1200x24" bench/media_bench [--opens N] [--seconds S]
// The stream comes from a simulated home server in a child process (the same
// program with --serve), so neither player's figure includes the server.

#include "app/assets.h"
#include "app/my_app.h"
#include "app/route_values.h"
#include "app/router.h"
#include "app/ui_globals.h"
#include "app_services.h"
#include "fixtures/test_support.h"
#include "globals.h"
#include "media_peer.h"
#include "models/db_server_manager.h"
#include "package_info.h"
#include "pages/video_player.h"
#include "services/backend/session_storage.h"
#include "services/backend/supabase_client.h"
#include "services/boxes/key_value_box.h"
#include "services/boxes/preferences.h"
#include "services/local_db/local_store.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/media/media_service.h"
#include "services/media/mpv_library.h"
#include "services/media/mpv_player.h"
#include "utilities/async.h"
#include "widgets/mpv_video_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

using namespace varnok;
using namespace varnok::ui;

namespace {

// Adds user and system time, whole seconds first and then microseconds: 1 s + 2 s with 300,000 +
// 200,000 us gives 3.5. The total runs from the start of the process, so callers subtract two
// readings. RUSAGE_SELF covers every thread of this process, decoding and drawing threads
// included.
double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The child's role. It prints one line, the stream's address and the token with a space between,
// which main reads back, then serves until it is ended. A failed start prints nothing on stdout,
// so the parent reports that the server did not start.
int serve()
{
    MediaPeer peer;
    QString error;
    if (!peer.start(&error)) {
        std::fprintf(stderr, "cannot serve: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("%s %s\n", qPrintable(peer.streamUrl(MediaPeer::videoPath)), qPrintable(peer.token()));
    // Stdout is a pipe here and so fully buffered: without the flush the line would stay in the
    // buffer while the event loop runs, and the parent would wait in vain.
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// The whole application set up inside this process, so RUSAGE_SELF measures it. Members are
// destroyed in reverse order: the window goes before the services, and both before the directory
// that holds their files.
struct Client {
    TestGlobals globals;
    QTemporaryDir dir;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<MyApp> app;

    Client(const QString &origin, const QString &token)
    {
        packageInfo.set(PackageInfo{QStringLiteral("varnok_desk"), QStringLiteral("varnok_desk"), QStringLiteral("1.0.0"),
                                    QStringLiteral("1")});
        // A backend nobody asks: the video page needs none.
        auto client = std::make_unique<SupabaseClient>(BackendConfig{QUrl(QStringLiteral("http://127.0.0.1:9")), QStringLiteral("anon")},
                                                       std::make_unique<MemorySessionStorage>());
        supabase.set(std::move(client));
        // The stores and preferences open in the temporary directory, so each run starts from
        // empty data and leaves none behind.
        localStore.set(LocalStore::open(dir.path(), QByteArray(32, '\x23')));
        safeBox.set(KeyValueBox::openEncrypted(dir.filePath(QStringLiteral("safe.box")), QByteArray(32, '\x21')));
        box.set(KeyValueBox::openPlain(dir.filePath(QStringLiteral("plain.box"))));
        preferences.set(Preferences::open(dir.path()));
        localizations.set(std::make_unique<Localizations>(Assets::path(QStringLiteral("locales"))));
        services = AppServices::fromGlobals();
        // Matches the --ao=null that main gives to mpv, so audio output does not tilt the
        // comparison and no sound device is needed.
        services->media().playerConfig().audioOutput = QStringLiteral("null");
        auto server = std::make_shared<Server>();
        server->portalHttp = QUrl(origin).authority();
        server->portalHttpToken = token;
        dbServerManager->setState({server}, 0);
        app = std::make_unique<MyApp>(QStringLiteral("/login"));
        app->resize(900, 650);
        app->show();
        // Handles the events of the first show now, before main starts a clock.
        QCoreApplication::processEvents();
    }
};

} // namespace

int main(int argc, char **argv)
{
    // Read straight from argv because QCoreApplication::arguments() needs an application object,
    // and which kind to create depends on these arguments.
    const QStringList args = [&] {
        QStringList out;
        for (int i = 1; i < argc; ++i)
            out << QString::fromLocal8Bit(argv[i]);
        return out;
    }();
    // Decided before QApplication exists: the child creates only a QCoreApplication and so needs
    // no display.
    if (args.contains(QStringLiteral("--serve"))) {
        QCoreApplication core(argc, argv);
        return serve();
    }
    // Must come before QApplication, whose constructor loads the platform plugin. A platform
    // already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    const int opens = args.contains(QStringLiteral("--opens")) ? args.value(args.indexOf(QStringLiteral("--opens")) + 1).toInt() : 10;
    const double seconds = args.contains(QStringLiteral("--seconds"))
                               ? args.value(args.indexOf(QStringLiteral("--seconds")) + 1).toDouble()
                               : 10.0;
    MpvLibrary::prepareProcess();
    if (!MpvVideoView::openGlAvailable()) {
        std::fprintf(stderr, "no OpenGL: run under xvfb-run\n");
        return 1;
    }

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    // The child's first output doubles as its ready signal. The wait also ends with false if the
    // child exits early.
    if (!server.waitForReadyRead(180'000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
    }
    const QStringList served = QString::fromUtf8(server.readLine()).trimmed().split(QLatin1Char(' '));
    const QString url = served.value(0);
    const QString token = served.value(1);
    // Only scheme, host and port remain of the stream's address, which is the origin that Client
    // expects.
    Client client(QUrl(url).adjusted(QUrl::RemovePath | QUrl::RemoveQuery).toString(), token);
    Router *router = client.app->router();
    auto item = std::make_shared<PathItem>();
    item->name = QStringLiteral("Big Sky (demo).mkv");

    // 1. opening the page to its first frame, the first time (libmpv loads) and again
    QList<double> times;
    for (int i = 0; i < opens; ++i) {
        QElapsedTimer clock;
        // Started before the push, so building the page counts towards the time to first frame.
        clock.start();
        router->pushNamed(QStringLiteral("video"), {{QStringLiteral("url"), url}}, QVariant::fromValue(item));
        auto *page = qobject_cast<VedioPlayerPage *>(router->currentPage());
        // A current page of another type gives a null pointer from the cast, and it ends the run
        // just as a missing frame does.
        if (!page || !waitUntil([&] { return page->videoView()->framesDrawn() > 0; }, std::chrono::seconds(20))) {
            std::fprintf(stderr, "no first frame\n");
            return 1;
        }
        times << clock.nsecsElapsed() / 1e6;
        router->pop();
        // Carries out pending deleteLater calls at once, so their cost does not fall into the next
        // opening.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        spinFor(std::chrono::milliseconds(200));
    }
    // The first opening is reported on its own. With 10 opens, 9 remain and index 4 is the true
    // middle; an even number takes the upper of the two middle values. With one open the list is
    // empty and zeros are printed.
    QList<double> warm = times.mid(1);
    std::sort(warm.begin(), warm.end());
    std::printf("open to first frame: first %.0f ms (libmpv loaded then); later opens median %.0f ms, min %.0f, max %.0f (n=%d)\n",
                times.first(), warm.isEmpty() ? 0 : warm.at(warm.size() / 2), warm.isEmpty() ? 0 : warm.first(),
                warm.isEmpty() ? 0 : warm.last(), int(warm.size()));

    // 2. CPU while playing at 1x, from opening the page until `seconds` of video played
    const double before = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    router->pushNamed(QStringLiteral("video"), {{QStringLiteral("url"), url}}, QVariant::fromValue(item));
    auto *page = qobject_cast<VedioPlayerPage *>(router->currentPage());
    // The end is set by the playing position, not the clock, so both players are measured over the
    // same stretch of video. For 10 seconds of video the wait gives up after 30.
    waitUntil([&] { return page->player()->position() >= seconds; }, std::chrono::seconds(int(seconds) + 20));
    // Read before the pop, so closing the page is not counted, and the frame count below is taken
    // while the page still exists.
    const double ours = cpuSeconds(RUSAGE_SELF) - before;
    const double oursWall = wall.elapsed() / 1000.0;
    const qint64 frames = page->videoView()->framesDrawn();
    router->pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // the command-line player: the same stream, header, size of picture area and end
    const QString mpv = QStandardPaths::findExecutable(QStringLiteral("mpv"));
    // Stays at -1 when mpv is not on the PATH; the report then shows -1.00 s and a ratio of 0.00.
    double theirs = -1;
    double theirsWall = 0;
    if (!mpv.isEmpty()) {
        // The user's own mpv configuration is ignored so that it cannot change the result.
        // Decoding is in software, and --gpu-sw lets mpv accept a software renderer, as a virtual
        // display usually offers.
        const QStringList mpvArgs{QStringLiteral("--no-config"), QStringLiteral("--no-terminal"), QStringLiteral("--no-osc"),
                                  QStringLiteral("--ao=null"), QStringLiteral("--vo=gpu"), QStringLiteral("--gpu-sw=yes"), QStringLiteral("--hwdec=no"),
                                  QStringLiteral("--geometry=900x542"), QStringLiteral("--ytdl=no"),
                                  QStringLiteral("--end=%1").arg(seconds),
                                  QStringLiteral("--http-header-fields=Authorization: Bearer ") + token, url};
        const double childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        wall.restart();
        QProcess player;
        player.start(mpv, mpvArgs);
        // Besides waiting, this collects the ended process, and only collected children count in
        // RUSAGE_CHILDREN. The second reading therefore has to come after it.
        player.waitForFinished(int(seconds * 1000) + 30'000);
        theirsWall = wall.elapsed() / 1000.0;
        // The server child is still running: RUSAGE_CHILDREN counts only the ended player.
        theirs = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
    }
    // Percentages are CPU time over wall time: 2.5 s of CPU in 10 s is 25 % of a core. A ratio
    // above 1 means this program used more CPU than mpv.
    std::printf("CPU playing %.0f s at 1x: varnok %.2f s (%.0f %% of a core, %.1f s wall, %lld frames drawn); "
                "mpv %.2f s (%.0f %%, %.1f s wall); ratio %.2f\n",
                seconds, ours, 100 * ours / oursWall, oursWall, static_cast<long long>(frames), theirs,
                theirsWall > 0 ? 100 * theirs / theirsWall : 0.0, theirsWall, theirs > 0 ? ours / theirs : 0.0);

    server.terminate();
    server.waitForFinished(3000);
    // Window first, then the services it was built on, both while the QApplication still exists.
    client.app.reset();
    client.services.reset();
    return 0;
}
