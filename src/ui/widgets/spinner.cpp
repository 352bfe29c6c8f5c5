/*
 * Draws a turning arc over a faint full circle. A timer asks for repaints while the widget is
 * shown, and the angles come from the elapsed time, so late ticks skip ahead instead of slowing
 * the turn.
 */
#include "widgets/spinner.h"

#include <QPainter>
#include <QTimer>

namespace varnok::ui {

Spinner::Spinner(int size, const QColor &color, QWidget *parent)
    : QWidget(parent), m_size(size), m_color(color), m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_clock.start();
}

void Spinner::showEvent(QShowEvent *)
{
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent *)
{
    m_timer->stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(2.0, m_size / 9.0);
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    const qint64 ms = m_clock.elapsed();
    // One turn a second; the arc grows and shrinks over two.
    const int start = int(-(ms % 1000) * 360 * 16 / 1000);
    // Qt counts angles in sixteenths of a degree, and negative ones run clockwise. At 500 ms the
    // start is -2880, a quarter turn, and the phase 0.25 gives a span of 60 + 200 * 0.5 = 160
    // degrees.
    const double phase = double(ms % 2000) / 2000.0;
    const int span = int((60 + 200 * (phase < 0.5 ? phase * 2 : (1 - phase) * 2)) * 16);
    QColor track = m_color;
    track.setAlpha(40);
    p.setPen(QPen(track, pen));
    p.drawEllipse(box);
    p.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, start, span);
}

} // namespace varnok::ui
