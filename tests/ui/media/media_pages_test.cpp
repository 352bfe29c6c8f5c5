/*
 * Opens the video page and the picture page in a real window, feeds them from a local media peer,
 * and checks what the page shows, what the player does and which answers the peer gave. The
 * fixture starts the peer and makes it the selected server; the open helpers then create the
 * window if there is none, push a route with a url and an entry, and find the new page by its
 * object name. Loading and playback go on in the background, so results are waited for with a time
 * limit. The peer's counts by path and status show whether a request was made and its token
 * accepted.
 */
#include "ui_test.h"

#include "media_peer.h"

#include "app/router.h"
#include "app/route_values.h"
#include "app/ui_globals.h"
#include "components/player_controls.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "pages/image_viewer.h"
#include "pages/video_player.h"
#include "platform/keep_awake.h"
#include "platform/platform.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/media/media_entry.h"
#include "services/media/media_service.h"
#include "services/media/mpv_player.h"
#include "widgets/modal_layer.h"
#include "widgets/mpv_video_view.h"
#include "widgets/zoomable_image_view.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QWheelEvent>

#include <cmath>
#include "fixtures/test_namespaces.h"

namespace {

// Threads whose names tell they are the player's (mpv's own and its decoders').
int playerThreads()
{
    // Linux lists the threads of a process as directories below /proc/self/task. Without that
    // directory the list is empty and the result is 0.
    int n = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // A thread may end between the listing and this open. Its file is then gone, and the
        // thread is left out of the count.
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        // The name comes with a line end, hence the trim. Linux also cuts thread names to 15
        // characters, so only their beginnings are compared.
        const QByteArray name = comm.readAll().trimmed();
        // The condition as a whole adds 0 or 1, so a thread counts once at most.
        n += name.startsWith("mpv") || name.startsWith("av:") || name.startsWith("ffmpeg");
    }
    return n;
}

// Googletest builds a new fixture for each test, so each one has a peer of its own, and requests
// of an earlier test don't reach its counts.
class MediaPagesTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // A fatal failure in the base class returns only from that function. Without this check
        // the setup would go on with whatever the base left unfinished.
        if (HasFatalFailure())
            return;
        QString error;
        // The message is put together only when the assertion fails, after start() has filled in
        // the error. A failure here also keeps the test body from running.
        ASSERT_TRUE(peer.start(&error)) << error.toStdString();
        // mpv's null output needs no sound device, so playback doesn't depend on the machine's
        // audio. It is set before a page is opened.
        services->media().playerConfig().audioOutput = QStringLiteral("null");
        selectPeer(peer.token());
    }

    // The selected server is the peer, with this token.
    void selectPeer(const QString &token)
    {
        auto server = std::make_shared<Server>();
        server->name = QStringLiteral("varnok-home");
        // The port is asked from the running peer, so peer.start() has to come first.
        server->portalHttp = QStringLiteral("127.0.0.1:%1").arg(peer.server().httpPort());
        server->portalHttpToken = token;
        // The list is replaced as a whole, and index 0 selects its first server.
        dbServerManager->setState({server}, 0);
    }

    // Builds the entry a route carries. Without a name the video page shows "--" as its title and
    // the picture page an empty one. localPath is left alone; a test that wants a file from the
    // disk sets it afterwards.
    std::shared_ptr<PathItem> entry(const QString &path, std::optional<QString> name)
    {
        auto item = std::make_shared<PathItem>();
        item->path = path;
        item->name = std::move(name);
        return item;
    }

    // Keys reach the page's shortcuts only in the active window (no window manager here).
    void openActive(QSize size)
    {
        // The window starts on /login, so a page pushed later has a page below it, and the tests
        // can tell by that location that it was closed.
        openApp(QStringLiteral("/login"), size);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        app->activateWindow();
        // When activation is not granted within two seconds, Qt is told directly which window is
        // active. The check below then holds for both ways.
        if (!QTest::qWaitForWindowActive(app.get(), 2000))
            QApplication::setActiveWindow(app.get());
        ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == app.get(); }));
    }

    // Closed pages go when the event loop comes back; tests spin it themselves.
    template <typename T>
    static bool gone(const QPointer<T> &page)
    {
        // Deferred deletes wait for an event loop at the right level, which a test body may not
        // reach. Sending them by hand on each try lets the page really go; the QPointer turns null
        // once it is destroyed.
        return waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return page.isNull();
        });
    }

    // The size counts only when this call creates the window; with a window already open it is
    // ignored. The result is null when the page is not found, so callers check it or wait on it.
    VedioPlayerPage *openVideo(std::optional<QString> name = QStringLiteral("Big Sky (demo).mkv"), QSize size = {900, 650})
    {
        if (!app)
            openActive(size);
        // The url travels as a route parameter and the entry as the extra value. The page is
        // looked up right after the push, without a wait.
        app->router()->pushNamed(QStringLiteral("video"), {{QStringLiteral("url"), peer.streamUrl(MediaPeer::videoPath)}},
                                 QVariant::fromValue(entry(MediaPeer::videoPath, name)));
        return find<VedioPlayerPage>(QStringLiteral("videoPlayerPage"));
    }

    // Works like openVideo, but the caller gives the url and the entry, so a test can ask for a
    // missing picture or for one that also lies on the disk.
    ImageViewer *openPicture(const QString &url, std::shared_ptr<PathItem> item, QSize size = {900, 650})
    {
        if (!app)
            openActive(size);
        app->router()->pushNamed(QStringLiteral("image"), {{QStringLiteral("url"), url}}, QVariant::fromValue(item));
        return find<ImageViewer>(QStringLiteral("imageViewer"));
    }

    // Asks for both a moving clock and drawn frames: the position alone could advance without a
    // picture on the screen. At least six frames must be drawn and the position must be past the
    // given seconds, within 30 seconds.
    static bool waitForPlay(VedioPlayerPage *page, double seconds = 1.0)
    {
        return waitUntil([&] {
            return page->player()->position() > seconds && page->videoView()->framesDrawn() > 5;
        }, std::chrono::seconds(30));
    }

    // Finds a choice in the open dialog by its "value" property, not by its label, so the language
    // doesn't matter. Values in use here are rates such as "1.5", track ids such as "2", and "no"
    // for no subtitles. Null means that no dialog is open or that it has no such choice.
    QAbstractButton *option(const QString &value) const
    {
        ModalLayer *layer = ModalLayer::topmost();
        if (!layer)
            return nullptr;
        for (auto *button : layer->findChildren<QAbstractButton *>(QStringLiteral("selectionOption")))
            if (button->property("value").toString() == value)
                return button;
        return nullptr;
    }

    void setLocale(const QString &code)
    {
        localizations->setLocale(code);
        // Lets the widgets handle the events the change has posted before the next step looks at
        // them.
        QCoreApplication::processEvents();
    }

    MediaPeer peer;
};

// One playback goes through the three dialogs, and the order matters: the rate 1.5 chosen in the
// first dialog must hold the focus when that dialog is opened again at the end, and must survive
// its cancel button.
TEST_F(MediaPagesTest, TheVideoPlaysFromThePortalWithItsTrackAndSpeedChoices)
{
    VedioPlayerPage *page = openVideo();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(waitForPlay(page)) << page->player()->failure().toStdString();
    EXPECT_TRUE(page->videoView()->isRenderReady());
    EXPECT_EQ(find<QLabel>(QStringLiteral("viewerTitle"))->text(), QStringLiteral("Big Sky (demo).mkv"));
    // A player may fetch the file whole (200) or in byte ranges (206). Either one shows that the
    // video came from the portal.
    EXPECT_GT(peer.answers(QStringLiteral("/dir/stream"), 200) + peer.answers(QStringLiteral("/dir/stream"), 206), 0);
    // Two audio tracks and one subtitle: all three choices.
    ASSERT_TRUE(waitUntil([&] { return page->withAudios() && page->withSubtitles(); }));
    EXPECT_NE(waitFor(QStringLiteral("audioSelection")), nullptr);
    EXPECT_NE(waitFor(QStringLiteral("subtitleSelection")), nullptr);
    EXPECT_NE(waitFor(QStringLiteral("speedSelection")), nullptr);
    EXPECT_TRUE(platform->keepAwake().isRequested());

    // Speed: the current rate holds the focus; another one takes effect and closes the dialog.
    click(find(QStringLiteral("speedSelection")));
    ASSERT_NE(waitFor(QStringLiteral("speedDialog")), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), option(QStringLiteral("1.0")));
    // The picture's own window would hide the dialog: a still of it stands in.
    EXPECT_TRUE(waitUntil([&] { return page->videoView()->isCovered(); }));
    EXPECT_FALSE(page->videoView()->frame().isNull());
    click(option(QStringLiteral("1.5")));
    EXPECT_TRUE(waitUntil([&] { return page->player()->rate() == 1.5; }));
    EXPECT_TRUE(waitUntil([] { return ModalLayer::topmost() == nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return !page->videoView()->isCovered(); }));
    // Counted once the still is gone, so the new frames must come from the live picture. With 40
    // frames drawn so far, the wait ends at 44.
    const qint64 drawn = page->videoView()->framesDrawn();
    EXPECT_TRUE(waitUntil([&] { return page->videoView()->framesDrawn() > drawn + 3; }));

    click(find(QStringLiteral("audioSelection")));
    ASSERT_NE(waitFor(QStringLiteral("audioDialog")), nullptr);
    // The focus shows the track in use: audio starts with track 1, and the subtitle dialog below
    // starts with "no".
    EXPECT_EQ(QApplication::focusWidget(), option(QStringLiteral("1")));
    ASSERT_NE(option(QStringLiteral("2")), nullptr);
    EXPECT_EQ(option(QStringLiteral("2"))->text(), QStringLiteral("Chinese"));
    click(option(QStringLiteral("2")));
    EXPECT_TRUE(waitUntil([&] { return page->player()->audioId() == QLatin1String("2"); }));

    click(find(QStringLiteral("subtitleSelection")));
    ASSERT_NE(waitFor(QStringLiteral("subtitleDialog")), nullptr);
    // The label is translated while the value stays "no", so the choice can be found in both
    // languages.
    EXPECT_EQ(option(QStringLiteral("no"))->text(), QStringLiteral("关闭字幕"));
    EXPECT_EQ(QApplication::focusWidget(), option(QStringLiteral("no")));
    click(option(QStringLiteral("1")));
    EXPECT_TRUE(waitUntil([&] { return page->player()->subtitleId() == QLatin1String("1"); }));

    // The cancel button closes a dialog without a change.
    click(find(QStringLiteral("speedSelection")));
    ASSERT_NE(waitFor(QStringLiteral("speedDialog")), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), option(QStringLiteral("1.5")));
    // Searched for inside the topmost layer, so the button is the one of the open dialog.
    click(ModalLayer::topmost()->findChild<QWidget *>(QStringLiteral("selectionCancel")));
    EXPECT_TRUE(waitUntil([] { return ModalLayer::topmost() == nullptr; }));
    EXPECT_EQ(page->player()->rate(), 1.5);
}

// Clicks from the X server: the picture's native window lets them through to the page.
TEST_F(MediaPagesTest, RealClicksOnThePicturePauseAndADoubleClickGoesFullScreen)
{
    // The clicks are sent by a Python script from another process through the X server. Without
    // either of the two the test is skipped, not failed.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || QStandardPaths::findExecutable(QStringLiteral("python3")).isEmpty())
        GTEST_SKIP() << "needs an X server and python3";
    VedioPlayerPage *page = openVideo(std::nullopt);
    ASSERT_TRUE(waitForPlay(page, 0.5));
    // The script knows nothing of widgets, so it gets screen coordinates. They are taken once,
    // while the page is still in its normal window.
    const QPoint centre = page->videoView()->mapToGlobal(page->videoView()->rect().center());
    const auto clickAt = [&](int count) {
        // execute() blocks until the script has ended. The page handles the clicks afterwards, in
        // the wait that follows.
        QProcess::execute(QStringLiteral("python3"), {QDir(sourceDir()).filePath(QStringLiteral("tests/ui/media/x_click.py")),
                                                      QString::number(centre.x()), QString::number(centre.y()), QString::number(count)});
    };
    clickAt(1);
    EXPECT_TRUE(waitUntil([&] { return page->player()->isPaused(); }, std::chrono::seconds(5)));
    clickAt(2);
    EXPECT_TRUE(waitUntil([&] { return page->isFullScreen(); }, std::chrono::seconds(5)));
    // The window closes with the page in full screen (no crash on the way).
}

// The steps build on each other: the seek is measured while paused, and playback has to go on
// again before the end of the video can be reached.
TEST_F(MediaPagesTest, KeysPauseSeekAndSwitchFullScreenAndTheDisplayStaysAwakeOnlyWhilePlaying)
{
    VedioPlayerPage *page = openVideo(std::nullopt);
    ASSERT_TRUE(waitForPlay(page, 0.5));
    EXPECT_EQ(find<QLabel>(QStringLiteral("viewerTitle"))->text(), QStringLiteral("--"));
    MpvPlayer *player = page->player();
    EXPECT_TRUE(platform->keepAwake().isRequested());

    QTest::keyClick(page, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return player->isPaused(); }));
    EXPECT_FALSE(platform->keepAwake().isRequested());
    // Read while paused, so the position can grow only through the key. From 2.0 the wait needs
    // more than 6.0.
    const double at = player->position();
    QTest::keyClick(page, Qt::Key_Right);
    EXPECT_TRUE(waitUntil([&] { return player->position() > at + 4; }));
    QTest::keyClick(page, Qt::Key_Down);
    EXPECT_TRUE(waitUntil([&] { return player->volume() == 95; }));
    QTest::keyClick(page, Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return player->isPlaying(); }));
    EXPECT_TRUE(platform->keepAwake().isRequested());

    QTest::keyClick(page, Qt::Key_F);
    // The page switches its own state at once, but the window's state depends on the window system
    // and is waited for.
    EXPECT_TRUE(page->isFullScreen());
    EXPECT_TRUE(waitUntil([&] { return app->window()->isFullScreen(); }));
    EXPECT_FALSE(find(QStringLiteral("videoTitleBar"))->isVisible());
    // The controls float over the picture, in a window of their own above the picture's.
    QWidget *controls = waitFor(QStringLiteral("playerControls"));
    ASSERT_NE(controls, nullptr);
    EXPECT_TRUE(controls->isWindow());
    // The controls are a window of their own and don't share the picture's coordinates, so both
    // rectangles are compared in screen coordinates.
    const QRect picture(page->videoView()->mapToGlobal(QPoint()), page->videoView()->size());
    EXPECT_TRUE(picture.contains(QRect(controls->mapToGlobal(QPoint()), controls->size())));
    spinFor(std::chrono::milliseconds(400));
    screenshot(QStringLiteral("video_full_screen"));
    // Esc leaves full screen first, then closes the page.
    pressBack();
    EXPECT_TRUE(waitUntil([&] { return !page->isFullScreen(); }));
    EXPECT_TRUE(waitUntil([&] { return !app->window()->isFullScreen(); }));
    // The location is still the video's, so the first back was used up by leaving full screen.
    EXPECT_TRUE(location().startsWith(QStringLiteral("/video/")));

    // Played to its end, the video stops and lets the display sleep.
    player->seekTo(11.5);
    EXPECT_TRUE(waitUntil([&] { return player->isAtEnd(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(platform->keepAwake().isRequested());
}

TEST_F(MediaPagesTest, ARefusedTokenLeavesOnlyTheSpeedChoiceAndAUsablePage)
{
    // Puts in a server with the peer's address and a token the peer doesn't know. This comes
    // before the page opens, because opening it sends the request.
    selectPeer(QStringLiteral("a-token-the-server-never-issued"));
    VedioPlayerPage *page = openVideo();
    // The failure is waited for first. Before it, missing audio and subtitle buttons could just
    // mean that the tracks are not known yet.
    ASSERT_TRUE(waitUntil([&] { return page->player()->hasFailed(); }, std::chrono::seconds(20)));
    EXPECT_GT(peer.answers(QStringLiteral("/dir/stream"), 401), 0);
    ASSERT_NE(waitFor(QStringLiteral("videoMessage")), nullptr);
    EXPECT_EQ(find(QStringLiteral("audioSelection")), nullptr);
    EXPECT_EQ(find(QStringLiteral("subtitleSelection")), nullptr);
    EXPECT_NE(waitFor(QStringLiteral("speedSelection")), nullptr);
    EXPECT_FALSE(platform->keepAwake().isRequested());
    screenshot(QStringLiteral("video_refused_token"));

    // Still usable: the speed dialog opens, play does nothing harmful, back closes.
    click(find(QStringLiteral("speedSelection")));
    ASSERT_NE(waitFor(QStringLiteral("speedDialog")), nullptr);
    // No video is loaded, so nothing is expected of the new rate. That the back button still works
    // afterwards is the proof.
    click(option(QStringLiteral("2.0")));
    click(find(QStringLiteral("playPause")));
    click(find(QStringLiteral("viewerBack")));
    EXPECT_TRUE(waitForLocation(QStringLiteral("/login")));
}

TEST_F(MediaPagesTest, TheTokenComesFromTheServerOfTheAddressNotTheSelectedOne)
{
    // The file was listed on the peer; another server got selected since (a USB event does that).
    auto listed = std::make_shared<Server>();
    listed->name = QStringLiteral("varnok-home");
    listed->portalHttp = QStringLiteral("127.0.0.1:%1").arg(peer.server().httpPort());
    listed->portalHttpToken = peer.token();
    auto selected = std::make_shared<Server>();
    selected->name = QStringLiteral("cabin");
    // This server has another address and another token. If the page took the token of the
    // selected server, the peer would answer 401.
    selected->portalHttp = QStringLiteral("127.0.0.9:8000");
    selected->portalHttpToken = QStringLiteral("the-token-of-another-server");
    // Index 0 selects the wrong server on purpose; the one the file was listed on comes second.
    dbServerManager->setState({selected, listed}, 0);
    ASSERT_EQ(dbServerManager->selectedServer(), selected);

    openActive({900, 650});
    // The extra value is a MediaEntry here, the item together with its server, where openVideo
    // passes the bare item. That is why the route is pushed by hand, after openActive has made the
    // window.
    app->router()->pushNamed(QStringLiteral("video"), {{QStringLiteral("url"), peer.streamUrl(MediaPeer::videoPath)}},
                             QVariant::fromValue(MediaEntry{entry(MediaPeer::videoPath, QStringLiteral("Big Sky (demo).mkv")), listed}));
    VedioPlayerPage *page = find<VedioPlayerPage>(QStringLiteral("videoPlayerPage"));
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(waitUntil([&] { return page->player()->position() > 0.5; }, std::chrono::seconds(30))) << page->player()->failure().toStdString();
    // Playback alone could also come from a second try after a refusal. No 401 at all means the
    // right token went out with the first request.
    EXPECT_EQ(peer.answers(QStringLiteral("/dir/stream"), 401), 0);
    pressBack();
    ASSERT_TRUE(waitForLocation(QStringLiteral("/login")));

    app->router()->pushNamed(QStringLiteral("image"), {{QStringLiteral("url"), peer.fileUrl(MediaPeer::picturePath)}},
                             QVariant::fromValue(MediaEntry{entry(MediaPeer::picturePath, QStringLiteral("sunrise.jpg")), listed}));
    ImageViewer *viewer = find<ImageViewer>(QStringLiteral("imageViewer"));
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(waitUntil([&] { return viewer->view()->state() == ZoomableImageView::State::ready; }, std::chrono::seconds(15)))
        << viewer->view()->errorText().toStdString();
    EXPECT_EQ(peer.answers(QStringLiteral("/dir/file"), 401), 0);

    // Neither token goes to an address that is not its server's portal.
    EXPECT_TRUE(MediaService::portalHeaders(*selected, QUrl(peer.streamUrl(MediaPeer::videoPath))).isEmpty());
    EXPECT_FALSE(MediaService::portalHeaders(*listed, QUrl(peer.streamUrl(MediaPeer::videoPath))).isEmpty());
    EXPECT_TRUE(MediaService::portalHeaders(*listed, QUrl(QStringLiteral("http://127.0.0.2:8000/dir/stream?p=x"))).isEmpty());
}

TEST_F(MediaPagesTest, BackClosesThePageAndReleasesThePlayer)
{
    // Taken before the page opens and used as the base line, so threads with such names that were
    // there already don't disturb the result.
    const int before = playerThreads();
    // The page is deleted during the test. A QPointer turns null then, where a plain pointer would
    // dangle.
    QPointer<VedioPlayerPage> page = openVideo();
    ASSERT_TRUE(waitForPlay(page, 0.5));
    EXPECT_GT(playerThreads(), before);
    pressBack();
    EXPECT_TRUE(waitForLocation(QStringLiteral("/login")));
    EXPECT_TRUE(gone(page));
    EXPECT_FALSE(platform->keepAwake().isRequested());
    // Threads may need a moment to end after the page is gone, so the count gets five seconds to
    // come back to its first value.
    EXPECT_TRUE(waitUntil([&] { return playerThreads() == before; }, std::chrono::seconds(5))) << playerThreads();
}

TEST_F(MediaPagesTest, ThePortalPictureFitsAndZoomsAndPans)
{
    ImageViewer *viewer = openPicture(peer.fileUrl(MediaPeer::picturePath), entry(MediaPeer::picturePath, QStringLiteral("sunrise.jpg")));
    ASSERT_NE(viewer, nullptr);
    ZoomableImageView *view = viewer->view();
    ASSERT_TRUE(waitUntil([&] { return view->state() == ZoomableImageView::State::ready; }, std::chrono::seconds(15)))
        << view->errorText().toStdString();
    // At a window width of 900 this picture can be fitted with a scale of 900 / 1600 = 0.5625 at
    // most, which is why the scale is expected below 1.
    EXPECT_EQ(view->imageSize(), QSize(1600, 1067));
    EXPECT_EQ(QApplication::focusWidget(), find(QStringLiteral("viewerBack")));
    // Fitted: the whole picture inside the view, touching two sides.
    const QRectF fitted = view->imageRect();
    EXPECT_TRUE(view->isFitted());
    // One pixel of slack on each side allows for rounding.
    EXPECT_TRUE(QRectF(view->rect()).adjusted(-1, -1, 1, 1).contains(fitted));
    EXPECT_TRUE(std::abs(fitted.width() - view->width()) < 1.0 || std::abs(fitted.height() - view->height()) < 1.0);
    EXPECT_LT(view->scale(), 1.0);

    // The wheel zooms around the pointer: the picture point under it stays.
    const QPointF pointer(view->width() * 0.3, view->height() * 0.4);
    // Turns a point of the view into picture pixels. With the left edge at 0 and a scale of
    // 0.5625, x = 270 lies on picture column 480.
    const QPointF pictureBefore = (pointer - fitted.topLeft()) / view->scale();
    // Wheel angles count in eighths of a degree, so 240 is two notches of a common wheel.
    // sendEvent() delivers at once, and the new scale can be read on the next line.
    QWheelEvent wheel(pointer, view->mapToGlobal(pointer), {}, {0, 240}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view, &wheel);
    // The fitted width divided by 1600 is the scale from before the wheel; the new one must be
    // more than 1.3 times as large.
    EXPECT_GT(view->scale(), fitted.width() / 1600 * 1.3);
    const QPointF pictureAfter = (pointer - view->imageRect().topLeft()) / view->scale();
    EXPECT_NEAR(pictureAfter.x(), pictureBefore.x(), 1.0);
    EXPECT_NEAR(pictureAfter.y(), pictureBefore.y(), 1.0);

    // A drag pans by the distance moved.
    const QRectF zoomed = view->imageRect();
    // The pointer goes from (400, 300) to (340, 280), so the picture must move 60 to the left and
    // 20 up.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(400, 300));
    QTest::mouseMove(view, QPoint(340, 280));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(340, 280));
    EXPECT_NEAR(view->imageRect().left(), zoomed.left() - 60, 1.0);
    EXPECT_NEAR(view->imageRect().top(), zoomed.top() - 20, 1.0);

    // A double click goes back to the fitted picture, another to one picture pixel per screen pixel.
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(200, 200));
    EXPECT_TRUE(view->isFitted());
    QTest::mouseDClick(view, Qt::LeftButton, {}, QPoint(200, 200));
    // The scale counts in logical pixels. On a screen with a ratio of 2, one picture pixel per
    // screen pixel means a scale of 0.5, hence the product.
    EXPECT_NEAR(view->scale() * view->devicePixelRatioF(), 1.0, 1e-9);
    // The keys: 0 fits, + zooms in.
    QTest::keyClick(viewer, Qt::Key_0);
    EXPECT_TRUE(view->isFitted());
    QTest::keyClick(viewer, Qt::Key_Plus);
    EXPECT_NEAR(view->scale(), view->fitScale() * 1.25, 1e-9);
    // One download served all of it: zooming, panning and fitting don't ask the portal again.
    EXPECT_EQ(peer.answers(QStringLiteral("/dir/file"), 200), 1);
}

TEST_F(MediaPagesTest, ALocalFileIsShownWithoutAskingThePortal)
{
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString path = dir.filePath(QStringLiteral("upload.png"));
    ASSERT_TRUE(picture.save(path));
    // The path is the name on the server, and localPath says where the same picture lies on this
    // disk. The url below still points to the peer, so a request would show up in its count.
    auto item = entry(QStringLiteral("/home/0a1b2c3d/Pictures/upload.png"), std::nullopt);
    item->localPath = path;
    ImageViewer *viewer = openPicture(peer.fileUrl(*item->path), item);
    ASSERT_TRUE(waitUntil([&] { return viewer->view()->state() == ZoomableImageView::State::ready; }));
    EXPECT_EQ(viewer->view()->imageSize(), QSize(300, 200));
    // A small picture keeps its size, centred.
    EXPECT_NEAR(viewer->view()->scale(), 1.0, 1e-9);
    EXPECT_EQ(find<QLabel>(QStringLiteral("viewerTitle"))->text(), QString());
    // Counts requests whatever their answer, so a refused one would fail the test too.
    EXPECT_EQ(peer.requests(QStringLiteral("/dir/file")), 0);
}

TEST_F(MediaPagesTest, APictureThatCannotBeLoadedShowsTheErrorStateAndThePageStays)
{
    ImageViewer *viewer = openPicture(peer.fileUrl(QStringLiteral("/home/0a1b2c3d/Pictures/missing.jpg")),
                                      entry(QStringLiteral("/home/0a1b2c3d/Pictures/missing.jpg"), QStringLiteral("missing.jpg")));
    ASSERT_TRUE(waitUntil([&] { return viewer->view()->state() == ZoomableImageView::State::failed; }, std::chrono::seconds(15)));
    ASSERT_NE(waitFor(QStringLiteral("imageRetry")), nullptr);
    EXPECT_TRUE(location().startsWith(QStringLiteral("/image/")));
    // Exactly one 404: the page doesn't ask again by itself, and a new try is left to the retry
    // button.
    EXPECT_EQ(peer.answers(QStringLiteral("/dir/file"), 404), 1);
    screenshot(QStringLiteral("image_viewer_error"));
    pressBack();
    EXPECT_TRUE(waitForLocation(QStringLiteral("/login")));
}

// The pages as the user sees them, in both languages and at both sizes.
TEST_F(MediaPagesTest, Screenshots)
{
    // Four rounds, each with a window of its own. A fatal assertion leaves the whole test, so the
    // rounds after it make no pictures.
    for (const QString &locale : {QStringLiteral("zh"), QStringLiteral("en")}) {
        for (const QSize size : {QSize(900, 650), QSize(1600, 1000)}) {
            // Gives for example "_zh_900x650".
            const QString suffix = QStringLiteral("_%1_%2x%3").arg(locale).arg(size.width()).arg(size.height());
            // Opened here and not by the helpers, so that the language is set before the pages are
            // built.
            openActive(size);
            setLocale(locale);
            ImageViewer *viewer = openPicture(peer.fileUrl(MediaPeer::picturePath),
                                              entry(MediaPeer::picturePath, QStringLiteral("sunrise.jpg")), size);
            ASSERT_TRUE(waitUntil([&] { return viewer->view()->state() == ZoomableImageView::State::ready; }, std::chrono::seconds(15)));
            spinFor(std::chrono::milliseconds(400)); // the smooth copy
            screenshot(QStringLiteral("image_viewer") + suffix);
            // Closes the picture page first, so the video page doesn't open on top of it.
            app->router()->pop();

            VedioPlayerPage *page = openVideo(QStringLiteral("Big Sky (demo).mkv"), size);
            ASSERT_TRUE(waitForPlay(page, 2.0));
            ASSERT_TRUE(waitUntil([&] { return page->withAudios() && page->withSubtitles(); }));
            // Set on the player directly, with no dialog involved. The pause below gives the
            // subtitle time to appear in the picture.
            page->player()->setSubtitleTrack(QStringLiteral("1"));
            spinFor(std::chrono::milliseconds(600));
            screenshot(QStringLiteral("video_page") + suffix);
            // The names are built from these words: "audio" gives the button audioSelection, the
            // dialog audioDialog and the picture audio_dialog_zh_900x650.
            for (const QString &selection : {QStringLiteral("audio"), QStringLiteral("subtitle"), QStringLiteral("speed")}) {
                click(waitFor(selection + QStringLiteral("Selection")));
                ASSERT_NE(waitFor(selection + QStringLiteral("Dialog")), nullptr);
                spinFor(std::chrono::milliseconds(100));
                screenshot(selection + QStringLiteral("_dialog") + suffix);
                // The dialog has to be out of the way before the next round clicks the button
                // behind it.
                ModalLayer::topmost()->dismiss();
                QCoreApplication::processEvents();
            }
            // The next round needs another size or language and starts with a new window.
            closeApp();
        }
    }
}

} // namespace
