#include "dashboard/disk_ring.h"
#include "dashboard/fading_text.h"
#include "dashboard/usage_gauge.h"
#include "fixtures/test_support.h"
#include "widgets/image_background.h"
#include "widgets/rounded_card.h"
#include "widgets/screen_presence.h"
#include "app/as_theme.h"
#include "app/assets.h"

#include <QHBoxLayout>
#include <QConicalGradient>
#include <QImage>
#include <QPainter>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThreadPool>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include "fixtures/test_namespaces.h"

using namespace std::chrono_literals;

namespace {

// A window with what moves on a server card: a spinner, a fading line and a gauge.
struct MovingParts {
    QWidget window;
    DiskRing *ring = new DiskRing(120);
    FadingText *fading = new FadingText;
    UsageGauge *gauge = new UsageGauge(136);

    MovingParts()
    {
        auto *row = new QHBoxLayout(&window);
        row->addWidget(ring);
        row->addWidget(fading);
        row->addWidget(gauge);
        fading->setTexts(QStringLiteral("HomeNet"), QStringLiteral("10.0.0.7/24"));
        window.resize(500, 200);
        window.show();
        EXPECT_TRUE(waitUntil([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    }
};

} // namespace

// Nothing runs for a window nobody can see: a minimised window keeps no
// frame clock going, and everything picks up again when it comes back.
TEST(OnScreen, AnimationsRunOnlyWhileTheWindowCanBeSeen)
{
    MovingParts parts;
    EXPECT_TRUE(ScreenPresence::isOnScreen(parts.gauge));
    // They start once the window is on the screen.
    EXPECT_TRUE(waitUntil([&] { return parts.ring->isTurning() && parts.fading->isCycling(); }, 2s));
    parts.gauge->setValue(80);
    EXPECT_TRUE(parts.gauge->isGliding());

    // Minimised in the middle of a glide: the gauge settles on its value.
    parts.window.showMinimized();
    ASSERT_TRUE(waitUntil([&] { return !parts.ring->isTurning(); }, 2s));
    EXPECT_FALSE(ScreenPresence::isOnScreen(parts.gauge));
    EXPECT_FALSE(parts.fading->isCycling());
    EXPECT_FALSE(parts.gauge->isGliding());
    EXPECT_DOUBLE_EQ(parts.gauge->value(), 80);
    // New figures while minimised arrive at once.
    parts.gauge->setValue(20);
    EXPECT_FALSE(parts.gauge->isGliding());
    EXPECT_EQ(parts.gauge->centreText(), QStringLiteral("\n20%"));
    spinFor(100ms);
    EXPECT_FALSE(parts.ring->isTurning());

    parts.window.showNormal();
    ASSERT_TRUE(waitUntil([&] { return parts.ring->isTurning(); }, 2s));
    EXPECT_TRUE(parts.fading->isCycling());
    parts.gauge->setValue(55);
    EXPECT_TRUE(parts.gauge->isGliding());
    EXPECT_TRUE(waitUntil([&] { return !parts.gauge->isGliding(); }, 2s)) << "a glide ends by itself";
}

// Hidden parts (another tab, another page of the carousel) stop the same way;
// a ring that knows its value has nothing to turn.
TEST(OnScreen, HiddenOrStillPartsRunNothing)
{
    MovingParts parts;
    parts.ring->hide();
    parts.fading->hide();
    EXPECT_FALSE(parts.ring->isTurning());
    EXPECT_FALSE(parts.fading->isCycling());
    parts.gauge->hide();
    parts.gauge->setValue(70);
    EXPECT_FALSE(parts.gauge->isGliding());

    parts.ring->show();
    parts.fading->show();
    EXPECT_TRUE(parts.ring->isTurning());
    EXPECT_TRUE(parts.fading->isCycling());
    parts.ring->setFraction(0.4);
    parts.fading->setTexts(QStringLiteral("HomeNet"), QStringLiteral("HomeNet"));
    EXPECT_FALSE(parts.ring->isTurning());
    EXPECT_FALSE(parts.fading->isCycling());
}

namespace {

QImage render(QWidget &widget)
{
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::white);
    QPainter p(&image);
    widget.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Pixels whose colour differs by more than `tolerance` in a channel.
int differingPixels(const QImage &a, const QImage &b, int tolerance)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            if (std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))}) > tolerance)
                ++count;
        }
    return count;
}

int largestDifference(const QImage &a, const QImage &b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

} // namespace

// The background is scaled once per size and copied afterwards: the picture
// is the same at every size, and the full-size source is let go once the
// size has settled (a resize reads it again).
TEST(OnScreen, BackgroundsDrawTheSamePictureFromTheirFrame)
{
    ImageBackground background(QStringLiteral("assets/images/bg.png"));
    ImageBackground rounded(QStringLiteral("assets/images/bg_with_circle.png"));
    rounded.setRadius(20);
    for (const QSize size : {QSize(900, 650), QSize(420, 300), QSize(1600, 1000)}) {
        for (ImageBackground *b : {&background, &rounded}) {
            b->resize(size);
            render(*b);
            // The picture is read (or scaled) off the window's thread the first time.
            ASSERT_TRUE(waitUntil([&] { return !b->isReading(); }, 5s));
            const QImage first = render(*b);
            // A second paint comes from the frame: the same picture.
            EXPECT_EQ(largestDifference(first, render(*b)), 0) << size.width();
            // What is shown is the picture itself: not blank, not one colour.
            EXPECT_NE(first.pixel(10, 10), first.pixel(first.width() / 2, first.height() / 2));
        }
        // Rounded corners stay clear.
        EXPECT_EQ(render(rounded).pixel(1, 1), qRgb(255, 255, 255));
    }
    EXPECT_TRUE(background.holdsSource());
    EXPECT_TRUE(waitUntil([&] { return !background.holdsSource(); }, 5s)) << "the full-size picture is let go";
    background.resize(700, 500);
    render(background);
    ASSERT_TRUE(waitUntil([&] { return !background.isReading(); }, 5s));
    const QImage again = render(background);
    EXPECT_NE(again.pixel(10, 10), qRgb(255, 255, 255));
}

// A background under an opaque cover (the home page's content area beside its
// rail) keeps only the part around it, and still shows what an uncovered one
// shows there; where the cover moves away, the picture comes back.
TEST(OnScreen, ACoveredBackgroundKeepsOnlyWhatLiesAroundItsCover)
{
    const QString asset = QStringLiteral("assets/images/bg_desk.png");
    ImageBackground reference(asset);
    reference.resize(900, 600);
    render(reference);
    ASSERT_TRUE(waitUntil([&] { return !reference.isReading(); }, 5s));
    const QImage whole = render(reference);

    ImageBackground covered(asset);
    auto *cover = new QWidget(&covered);
    cover->setAutoFillBackground(true);
    cover->setAttribute(Qt::WA_OpaquePaintEvent);
    covered.resize(900, 600);
    covered.setCoveredBy(cover);
    const qreal ratio = covered.devicePixelRatioF();
    auto strip = [](const QImage &image, int width) { return image.copy(QRect(QPoint(0, 0), QSize(width, 600) * image.devicePixelRatio())); };
    int widest = 0;
    for (const int left : {200, 400, 120}) {
        widest = std::max(widest, left);
        cover->setGeometry(left, 0, 900 - left, 600);
        render(covered);
        ASSERT_TRUE(waitUntil([&] { return !covered.isReading(); }, 5s)) << left;
        const QImage shown = render(covered);
        EXPECT_EQ(largestDifference(strip(shown, left), strip(whole, left)), 0) << left;
        // Shrinking the free part keeps the larger frame; growing it draws a new one.
        EXPECT_EQ(covered.frameSize(), QSize(widest, 600) * ratio) << left;
    }
    // A cover on the left leaves the right part, drawn at its own place.
    cover->setGeometry(0, 0, 700, 600);
    covered.resize(901, 600); // a new size: a new frame
    covered.resize(900, 600);
    render(covered);
    ASSERT_TRUE(waitUntil([&] { return !covered.isReading(); }, 5s));
    const QRect right(QPoint(700, 0) * 2, QSize(200, 600) * 2);
    EXPECT_EQ(largestDifference(render(covered).copy(right), whole.copy(right)), 0);
    cover->hide();
    render(covered);
    ASSERT_TRUE(waitUntil([&] { return !covered.isReading(); }, 5s));
    EXPECT_EQ(largestDifference(render(covered), whole), 0);
    EXPECT_EQ(covered.frameSize(), QSize(900, 600) * ratio);
}

// A gauge's frame repaints the background and the card below it. Qt would
// hand fills that tall to its thread pool and wait for it (two thread switches
// each, every frame); they stay on the window's thread. Checked with the pool
// kept busy: painting that waited for it would wait until the pool is let go.
TEST(OnScreen, AGaugeFramePaintsWithoutQtsThreadPool)
{
    ImageBackground background(QStringLiteral("assets/images/bg.png"));
    background.resize(700, 500);
    auto *card = new RoundedCard(18, AsTheme::light().cardSurface, &background);
    card->setGeometry(20, 20, 660, 460);
    // Two gauges: one paint serves both, through a clip of two rects.
    auto *cpu = new UsageGauge(160, card);
    cpu->move(40, 40);
    auto *memory = new UsageGauge(160, card);
    memory->move(260, 40);
    render(background);
    ASSERT_TRUE(waitUntil([&] { return !background.isReading(); }, 5s));

    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore holding, letGo, painted;
    pool->start([&] {
        holding.release();
        letGo.acquire();
    });
    holding.acquire();
    std::thread guard([&] {
        painted.tryAcquire(1, 3000);
        letGo.release();
    });
    QElapsedTimer painting;
    painting.start();
    QImage frame(background.size(), QImage::Format_ARGB32_Premultiplied);
    QRegion gauges;
    for (const UsageGauge *gauge : {cpu, memory})
        gauges += QRect(gauge->mapTo(&background, QPoint(0, 0)), gauge->size());
    background.render(&frame, QPoint(), gauges);
    const qint64 took = painting.elapsed();
    painted.release();
    guard.join();
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    EXPECT_LT(took, 2000) << "the frame waited for Qt's thread pool";
}

#if defined(__GLIBC__)
// Let go means given back: nothing else (the finished read's result, say) keeps
// the full-size picture's megabytes alive.
TEST(OnScreen, ABackgroundsReleasedPictureIsGivenBack)
{
    auto inUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return m.uordblks + m.hblkhd;
    };
    const size_t before = inUse();
    // The desk background: 1600 x 1000, 6.4 MB decoded.
    ImageBackground background(QStringLiteral("assets/images/bg_desk.png"));
    background.resize(400, 250);
    render(background);
    ASSERT_TRUE(waitUntil([&] { return !background.isReading(); }, 5s));
    render(background);
    ASSERT_TRUE(background.holdsSource());
    const size_t holding = inUse();
    // The sanitizers' allocators do not report through the C library.
    if (holding < before + 5'000'000)
        GTEST_SKIP() << "this allocator does not tell what it holds";
    ASSERT_TRUE(waitUntil([&] { return !background.holdsSource(); }, 5s));
    EXPECT_GT(holding, inUse() + 5'000'000) << "the decoded picture is still held somewhere";
}
#endif

// A page shows at once: the first paint of a background does not wait for its
// picture but shows the picture's average colour, and the picture that arrives
// is the one a paint on the window's thread would draw.
TEST(OnScreen, BackgroundsShowTheirAverageColourUntilThePictureIsRead)
{
    for (const char *asset : {"assets/images/bg_desk.png", "assets/images/bg_with_circle.png"}) {
        ImageBackground background{QString::fromLatin1(asset)};
        background.resize(1100, 720);
        const QImage placeholder = render(background);
        ASSERT_TRUE(background.isReading()) << asset;
        EXPECT_TRUE(ImageBackground::anyReading());
        const QImage tiny(Assets::variant(Assets::path(QString::fromLatin1(asset)), QStringLiteral("@tiny")));
        ASSERT_FALSE(tiny.isNull()) << "the build writes the average colour beside the picture";
        // One colour all over: the picture's average, as it lies over the white below.
        QImage average(1, 1, QImage::Format_ARGB32_Premultiplied);
        average.fill(Qt::white);
        QPainter(&average).fillRect(0, 0, 1, 1, tiny.pixelColor(0, 0));
        EXPECT_EQ(placeholder.pixel(5, 5), placeholder.pixel(placeholder.width() - 5, placeholder.height() - 5));
        EXPECT_LE(largestDifference(placeholder.copy(5, 5, 1, 1), average), 1) << asset;

        ASSERT_TRUE(waitUntil([&] { return !background.isReading(); }, 5s)) << asset;
        EXPECT_FALSE(ImageBackground::anyReading());
        const QImage shown = render(background);
        const ImageBackground::Look look{background.size(), background.devicePixelRatioF()};
        QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
        expected.setDevicePixelRatio(shown.devicePixelRatio());
        expected.fill(Qt::white);
        {
            QPainter p(&expected);
            p.drawImage(QPointF(0, 0), ImageBackground::drawFrame(Assets::readImage(Assets::path(QString::fromLatin1(asset)), look.ratio), look));
        }
        EXPECT_LE(largestDifference(shown, expected), 2) << asset;
        EXPECT_NE(shown.pixel(10, 10), shown.pixel(shown.width() / 2, shown.height() / 2)) << asset;
    }
}

namespace {

// The gauge as it was drawn before its parts were kept between frames.
QImage referenceGauge(int diameter, double value, qreal ratio)
{
    QImage image(QSize(diameter, diameter) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double stroke = diameter * 0.085;
    const QRectF box = QRectF(0, 0, diameter, diameter).adjusted(stroke / 2 + 1, stroke / 2 + 1, -stroke / 2 - 1, -stroke / 2 - 1);
    p.setPen(QPen(AsTheme::light().track, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, 225 * 16, -270 * 16);
    QConicalGradient gradient(box.center(), 225 - 270);
    gradient.setColorAt(0.0, AsTheme::light().warning);
    gradient.setColorAt(0.75, AsTheme::light().success);
    gradient.setColorAt(0.875, AsTheme::light().success);
    gradient.setColorAt(0.8751, AsTheme::light().warning);
    gradient.setColorAt(1.0, AsTheme::light().warning);
    p.setPen(QPen(QBrush(gradient), stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, 225 * 16, int(-270 * value / 100 * 16));
    return image;
}

} // namespace

// The arc takes its colours from a gradient painted once: at any value it
// looks as the gradient drawn directly would.
TEST(OnScreen, TheGaugeArcKeepsItsColoursAlongTheArc)
{
    // One gauge through rising and falling values: each frame's arc is built
    // from the last one's, so what a fall leaves behind would show.
    UsageGauge gauge(136);
    for (const double value : {3.0, 100.0, 50.0, 63.0, 3.0}) {
        gauge.setValue(value); // not shown: no glide
        for (const qreal ratio : {1.0}) {
            QImage image(gauge.size() * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(Qt::white);
            QPainter p(&image);
            gauge.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
            p.end();
            // Only the arc is compared: the text in the middle is left out.
            QImage reference = referenceGauge(136, value, ratio);
            const int inner = int(136 * 0.3 * ratio);
            for (QImage *each : {&image, &reference}) {
                QPainter blank(each);
                blank.fillRect(QRect(inner, inner, int(136 * ratio) - 2 * inner, int(136 * ratio) - 2 * inner), Qt::white);
            }
            // The same colours everywhere but on a few pixels of the seam where
            // the two ends meet; a misplaced gradient differs along the whole arc.
            EXPECT_LE(differingPixels(image, reference, 40), 60) << value << " at " << ratio;
        }
    }
}

namespace {
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        paints += event->type() == QEvent::Paint;
        return false;
    }
};
} // namespace

// The fading line draws frames only while a text fades: a text that holds
// (the first 750 ms of the cycle) wakes nothing, and a whole cycle of five
// seconds takes a few dozen frames, not one per display refresh.
TEST(OnScreen, AFadingLineDrawsNothingWhileATextHolds)
{
    MovingParts parts;
    PaintCounter counter;
    parts.fading->installEventFilter(&counter);
    ASSERT_TRUE(waitUntil([&] { return parts.fading->isCycling(); }, 2s));
    spinFor(100ms);
    counter.paints = 0;
    spinFor(300ms);
    EXPECT_LE(counter.paints, 1) << "frames while the first text holds";
    // Into the fade: frames come again, about 30 a second.
    counter.paints = 0;
    spinFor(1700ms);
    EXPECT_GE(counter.paints, 5);
    EXPECT_LE(counter.paints, 40);
}
