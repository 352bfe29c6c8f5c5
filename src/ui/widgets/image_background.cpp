#include "widgets/image_background.h"

#include "app/assets.h"
#include "utilities/freed_memory.h"
#include "widgets/paint_bands.h"
#include "utilities/worker_pool.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace varnok::ui {

namespace {
// Backgrounds being read off the window's thread, in all pages.
int readingNow = 0;

// The picture's average colour, written beside it at build time ("@tiny"): one
// pixel is read at once, and stands in until the picture itself is ready.
QColor averageColour(const QString &file)
{
    const QImage tiny = Assets::readFile(Assets::variant(file, QStringLiteral("@tiny")));
    return tiny.isNull() ? QColor() : tiny.pixelColor(0, 0);
}

// An opaque picture that covers the widget hides what lies below: Qt then
// paints nothing under it, and copies it without blending.
bool coversOpaquely(const QImage &source, const ImageBackground::Look &look)
{
    return !source.isNull() && !source.hasAlphaChannel() && look.fit == ImageBackground::Fit::cover && look.radius <= 0;
}
} // namespace

ImageBackground::ImageBackground(const QString &asset, QWidget *parent)
    : QWidget(parent), m_asset(asset), m_placeholder(averageColour(Assets::path(asset)))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_release.setSingleShot(true);
    m_release.setInterval(2000);
    connect(&m_release, &QTimer::timeout, this, [this] {
        m_source = QImage();
        // Megabytes at once: give them back rather than keep them for later.
        returnFreedMemory();
    });
    connect(&m_read, &QFutureWatcher<Frame>::finished, this, &ImageBackground::takeRead);
}

ImageBackground::~ImageBackground()
{
    // A read under way finishes on its own and is dropped.
    setReading(false);
}

bool ImageBackground::anyReading()
{
    return readingNow > 0;
}

ImageBackground *ImageBackground::fill(QWidget *page, const QString &asset)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *background = new ImageBackground(asset);
    layout->addWidget(background);
    return background;
}

void ImageBackground::setFit(Fit fit)
{
    m_fit = fit;
    invalidate();
}

void ImageBackground::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    invalidate();
}

void ImageBackground::setRadius(int radius)
{
    m_radius = radius;
    invalidate();
}

void ImageBackground::setCoveredBy(QWidget *cover)
{
    if (m_cover)
        m_cover->removeEventFilter(this);
    m_cover = cover;
    if (cover)
        cover->installEventFilter(this);
    invalidate();
}

bool ImageBackground::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_cover) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            // What the cover leaves free is painted from the frame or, while it is
            // drawn anew for the larger part, in the average colour.
            if (!frameServes(currentLook()))
                update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ImageBackground::invalidate()
{
    m_frame = QImage();
    update();
}

void ImageBackground::setReading(bool reading)
{
    if (reading != m_reading)
        readingNow += reading ? 1 : -1;
    m_reading = reading;
}

ImageBackground::Look ImageBackground::currentLook() const
{
    return Look{size(), devicePixelRatioF(), m_fit, m_alignment, m_radius, keptArea()};
}

QRect ImageBackground::keptArea() const
{
    if (!m_cover || m_cover->isHidden() || !isAncestorOf(m_cover))
        return rect();
    const QRegion around = QRegion(rect()).subtracted(QRect(m_cover->mapTo(this, QPoint(0, 0)), m_cover->size()));
    return around.isEmpty() ? QRect(0, 0, 1, 1) : around.boundingRect();
}

bool ImageBackground::frameServes(const Look &look) const
{
    return !m_frame.isNull() && serves(m_frameLook, look);
}

// A frame drawn for the same picture and size serves a smaller kept part too.
bool ImageBackground::serves(const Look &held, const Look &wanted)
{
    Look same = held;
    same.kept = wanted.kept;
    return same == wanted && held.kept.contains(wanted.kept);
}

QImage ImageBackground::drawFrame(const QImage &source, const Look &look)
{
    if (source.isNull() || look.size.isEmpty())
        return {};
    const bool opaque = coversOpaquely(source, look);
    const QRect kept = look.kept.isValid() ? look.kept : QRect(QPoint(0, 0), look.size);
    QImage frame(kept.size() * look.ratio, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(look.ratio);
    frame.fill(opaque ? Qt::black : Qt::transparent);
    QPainter p(&frame);
    p.translate(-kept.topLeft());
    p.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    const QRectF area(QPointF(0, 0), QSizeF(look.size));
    if (look.radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(area, look.radius, look.radius);
        p.setClipPath(clip);
    }
    const QSizeF natural = source.deviceIndependentSize();
    const QSizeF target = natural.scaled(look.size, look.fit == Fit::cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    double x = (area.width() - target.width()) / 2;
    double y = (area.height() - target.height()) / 2;
    if (look.alignment & Qt::AlignTop)
        y = 0;
    else if (look.alignment & Qt::AlignBottom)
        y = area.height() - target.height();
    if (look.alignment & Qt::AlignLeft)
        x = 0;
    else if (look.alignment & Qt::AlignRight)
        x = area.width() - target.width();
    p.drawImage(QRectF(QPointF(x, y), target), source, QRectF(QPointF(0, 0), source.size()));
    return frame;
}

void ImageBackground::renderFrame()
{
    const Look look = currentLook();
    m_frame = QImage();
    if (look.size.isEmpty())
        return;
    if (m_source.isNull() || m_source.devicePixelRatio() < std::min<qreal>(look.ratio, 2.0)) {
        if (!m_unreadable)
            startReading(look);
        return;
    }
    // Kept while the size keeps changing (a window being resized), let go when it rests.
    m_release.start();
    setAttribute(Qt::WA_OpaquePaintEvent, coversOpaquely(m_source, look));
    m_frame = drawFrame(m_source, look);
    m_frameLook = look;
}

void ImageBackground::startReading(const Look &look)
{
    if (m_reading && m_readingFor == look)
        return;
    m_readingFor = look;
    setReading(true);
    const QString file = Assets::path(m_asset);
    m_read.setFuture(QtConcurrent::run(workerPool(), [file, look] {
        Frame read;
        read.source = Assets::readImage(file, look.ratio);
        read.frame = drawFrame(read.source, look);
        read.look = look;
        return read;
    }));
}

void ImageBackground::takeRead()
{
    setReading(false);
    m_readingFor.reset();
    if (m_read.isCanceled() || m_read.future().resultCount() == 0)
        return;
    // Taken out of the future, not copied: its store would keep the full-size
    // picture alive after it is released here.
    Frame read = m_read.future().takeResult();
    // A picture that cannot be read is not tried at every paint.
    m_unreadable = read.source.isNull();
    m_source = std::move(read.source);
    m_release.start();
    // A size that changed meanwhile is drawn at the next paint from the source now held.
    if (serves(read.look, currentLook())) {
        setAttribute(Qt::WA_OpaquePaintEvent, coversOpaquely(m_source, read.look));
        m_frame = std::move(read.frame);
        m_frameLook = read.look;
    }
    update();
}

void ImageBackground::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    if (!frameServes(currentLook()))
        renderFrame();
    QPainter p(this);
    if (m_frame.isNull()) {
        if (!m_reading || !m_placeholder.isValid())
            return;
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_placeholder);
        if (m_radius > 0)
            p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
        else
            p.drawRect(rect());
        return;
    }
    // Only what is asked for: a gauge's frame copies a gauge-sized piece, not the page.
    const QRect kept = m_frameLook.kept;
    for (const QRect &r : bandsOf(event->region(), ratio)) {
        const QRect held = r & kept;
        if (!held.isEmpty())
            p.drawImage(held, m_frame, QRectF(QPointF(held.topLeft() - kept.topLeft()) * ratio, QSizeF(held.size()) * ratio));
        // Under the cover, shown only while it moves or has not yet painted.
        for (const QRect &rest : QRegion(r).subtracted(kept))
            p.fillRect(rest, m_placeholder.isValid() ? m_placeholder : QColor(Qt::black));
    }
}

PictureLabel::PictureLabel(const QString &asset, QSize logicalSize, QWidget *parent)
    : QWidget(parent), m_file(Assets::path(asset))
{
    // A height alone keeps the picture's proportions (read from the file's header).
    if (logicalSize.width() <= 0) {
        const QSize s = Assets::imageSize(m_file);
        if (s.height() > 0)
            logicalSize.setWidth(qRound(double(s.width()) * logicalSize.height() / s.height()));
    }
    m_size = logicalSize;
    setFixedSize(m_size);
}

void PictureLabel::setTint(const QColor &color)
{
    m_tint = color;
    m_scaled = QPixmap();
    update();
}

void PictureLabel::paintEvent(QPaintEvent *)
{
    const qreal ratio = devicePixelRatioF();
    if (m_scaled.isNull() || m_scaled.size() != size() * ratio || m_scaled.devicePixelRatio() != ratio) {
        // Read and scaled once per size; only the scaled copy is kept (a server's
        // picture is 300 kB at full size, 80 kB as shown).
        QPixmap source = QPixmap::fromImage(Assets::readImage(m_file, ratio));
        if (source.isNull())
            return;
        if (m_tint.isValid())
            source = Assets::tinted(source, m_tint);
        m_scaled = QPixmap(size() * ratio);
        m_scaled.setDevicePixelRatio(ratio);
        m_scaled.fill(Qt::transparent);
        QPainter s(&m_scaled);
        s.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF target = source.deviceIndependentSize().scaled(size(), Qt::KeepAspectRatio);
        s.drawPixmap(QRectF(QPointF((width() - target.width()) / 2, (height() - target.height()) / 2), target), source,
                     QRectF(QPointF(0, 0), source.size()));
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_scaled);
}

} // namespace varnok::ui
