#include "widgets/image_background.h"

#include "app/assets.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace varnok::ui {

ImageBackground::ImageBackground(const QString &asset, QWidget *parent) : QWidget(parent), m_pixmap(Assets::pixmap(asset))
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

ImageBackground *ImageBackground::fill(QWidget *page, const QString &asset)
{
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *background = new ImageBackground(asset);
    layout->addWidget(background);
    return background;
}

void ImageBackground::paintEvent(QPaintEvent *)
{
    if (m_pixmap.isNull())
        return;
    QPainter p(this);
    p.setRenderHints(QPainter::SmoothPixmapTransform | QPainter::Antialiasing);
    if (m_radius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        p.setClipPath(clip);
    }
    const QSizeF source = m_pixmap.deviceIndependentSize();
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
    p.drawPixmap(QRectF(QPointF(x, y), target), m_pixmap, QRectF(QPointF(0, 0), m_pixmap.size()));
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
    update();
}

void PictureLabel::paintEvent(QPaintEvent *)
{
    if (m_pixmap.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF target = m_pixmap.deviceIndependentSize().scaled(size(), Qt::KeepAspectRatio);
    p.drawPixmap(QRectF(QPointF((width() - target.width()) / 2, (height() - target.height()) / 2), target), m_pixmap,
                 QRectF(QPointF(0, 0), m_pixmap.size()));
}

} // namespace varnok::ui
