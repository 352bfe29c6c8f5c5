/*
 * Draws a page snapshot scaled towards a bottom corner and lets mouse events through to the pages
 * below.
 */
#include "app/transition_layer.h"

#include <QPainter>

namespace varnok::ui {

TransitionLayer::TransitionLayer(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    hide();
}

void TransitionLayer::setSnapshot(const QPixmap &pixmap, Qt::Corner anchor)
{
    m_pixmap = pixmap;
    m_anchor = anchor;
}

void TransitionLayer::setScale(double scale)
{
    m_scale = scale;
    update();
}

void TransitionLayer::paintEvent(QPaintEvent *)
{
    if (m_pixmap.isNull() || m_scale <= 0.001)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF anchor = m_anchor == Qt::BottomLeftCorner ? QPointF(0, height()) : QPointF(width(), height());
    // Moving the origin to the corner keeps that corner fixed: at 400 x 800, bottom right and
    // scale 0.5, the snapshot covers x 200 to 400 and y 400 to 800.
    p.translate(anchor);
    p.scale(m_scale, m_scale);
    p.translate(-anchor);
    p.drawPixmap(rect(), m_pixmap);
}

} // namespace varnok::ui
