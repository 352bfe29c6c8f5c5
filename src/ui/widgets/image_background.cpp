#include "widgets/image_background.h"

#include "app/assets.h"
#include "platform/freed_memory.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {
// Read afresh, not through the pixmap cache: the full-size picture is let go
// once the frame is drawn and should not stay behind in the cache.
QPixmap loadSource(const QString &asset, qreal ratio)
{
    const QString file = Assets::path(asset);
    QPixmap pm;
    if (ratio > 1.0) {
        QString hiDpi = file;
        const int dot = hiDpi.lastIndexOf(QLatin1Char('.'));
        hiDpi.insert(dot < 0 ? hiDpi.size() : dot, QStringLiteral("@2x"));
        if (pm.load(hiDpi))
            pm.setDevicePixelRatio(2.0);
    }
    if (pm.isNull())
        pm.load(file);
    return pm;
}
} // namespace

ImageBackground::ImageBackground(const QString &asset, QWidget *parent) : QWidget(parent), m_asset(asset)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_release.setSingleShot(true);
    m_release.setInterval(2000);
    connect(&m_release, &QTimer::timeout, this, [this] {
        m_source = QPixmap();
        // Megabytes at once: give them back rather than keep them for later.
        returnFreedMemory();
    });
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

void ImageBackground::invalidate()
{
    m_frame = QPixmap();
    update();
}

void ImageBackground::renderFrame()
{
    const qreal ratio = devicePixelRatioF();
    if (m_source.isNull() || m_source.devicePixelRatio() < std::min<qreal>(ratio, 2.0))
        m_source = loadSource(m_asset, ratio);
    // Kept while the size keeps changing (a window being resized), let go when it rests.
    m_release.start();
    m_frame = QPixmap();
    if (m_source.isNull() || width() <= 0 || height() <= 0)
        return;
    // An opaque picture that covers the widget hides what lies below: Qt then
    // paints nothing under it, and copies it without blending.
    const bool opaque = !m_source.hasAlphaChannel() && m_fit == Fit::cover && m_radius <= 0;
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    m_frame = QPixmap(size() * ratio);
    m_frame.setDevicePixelRatio(ratio);
    m_frame.fill(opaque ? Qt::black : Qt::transparent);
    QPainter p(&m_frame);
    p.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.setClipPath(clip);
    }
    const QSizeF source = m_source.deviceIndependentSize();
    const QSizeF target = source.scaled(size(), m_fit == Fit::cover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    double x = (width() - target.width()) / 2;
    double y = (height() - target.height()) / 2;
    if (m_alignment & Qt::AlignTop)
        y = 0;
    else if (m_alignment & Qt::AlignBottom)
        y = height() - target.height();
    if (m_alignment & Qt::AlignLeft)
        x = 0;
    else if (m_alignment & Qt::AlignRight)
        x = width() - target.width();
    p.drawPixmap(QRectF(QPointF(x, y), target), m_source, QRectF(QPointF(0, 0), m_source.size()));
}

void ImageBackground::paintEvent(QPaintEvent *event)
{
    const qreal ratio = devicePixelRatioF();
    if (m_frame.isNull() || m_frame.size() != size() * ratio || m_frame.devicePixelRatio() != ratio)
        renderFrame();
    if (m_frame.isNull())
        return;
    // Only what is asked for: a gauge's frame copies a gauge-sized piece, not the page.
    QPainter p(this);
    for (const QRect &r : event->region())
        p.drawPixmap(r, m_frame, QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio));
}

PictureLabel::PictureLabel(const QString &asset, QSize logicalSize, QWidget *parent)
    : QWidget(parent), m_pixmap(Assets::pixmap(asset))
{
    // A height alone keeps the picture's proportions.
    if (logicalSize.width() <= 0 && !m_pixmap.isNull()) {
        const QSizeF s = m_pixmap.deviceIndependentSize();
        logicalSize.setWidth(qRound(s.width() * logicalSize.height() / s.height()));
    }
    m_size = logicalSize;
    setFixedSize(m_size);
}

void PictureLabel::setTint(const QColor &color)
{
    m_pixmap = Assets::tinted(m_pixmap, color);
    m_scaled = QPixmap();
    update();
}

void PictureLabel::paintEvent(QPaintEvent *)
{
    if (m_pixmap.isNull())
        return;
    const qreal ratio = devicePixelRatioF();
    if (m_scaled.isNull() || m_scaled.size() != size() * ratio || m_scaled.devicePixelRatio() != ratio) {
        // Scaled once per size: paints over it only copy.
        m_scaled = QPixmap(size() * ratio);
        m_scaled.setDevicePixelRatio(ratio);
        m_scaled.fill(Qt::transparent);
        QPainter s(&m_scaled);
        s.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF target = m_pixmap.deviceIndependentSize().scaled(size(), Qt::KeepAspectRatio);
        s.drawPixmap(QRectF(QPointF((width() - target.width()) / 2, (height() - target.height()) / 2), target), m_pixmap,
                     QRectF(QPointF(0, 0), m_pixmap.size()));
    }
    QPainter p(this);
    p.drawPixmap(0, 0, m_scaled);
}

} // namespace varnok::ui
