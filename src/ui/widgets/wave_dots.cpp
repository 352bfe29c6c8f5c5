#include "widgets/wave_dots.h"

#include <QPainter>
#include <QTimer>

#include <cmath>

namespace varnok::ui {

namespace {
constexpr int kDots = 5;
constexpr double kPeriodMs = 1000.0;
} // namespace

WaveDots::WaveDots(int size, const QColor &color, QWidget *parent)
    : QWidget(parent), m_size(size), m_color(color), m_timer(new QTimer(this))
{
    // A band half as tall as wide: the dots only ever use the middle of a square.
    setFixedSize(size, size / 2);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    m_clock.start();
}

void WaveDots::showEvent(QShowEvent *)
{
    m_timer->start();
}

void WaveDots::hideEvent(QHideEvent *)
{
    m_timer->stop();
}

void WaveDots::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    const double t = double(m_clock.elapsed()) / kPeriodMs;
    const double dot = m_size / 8.0;
    const double gap = (m_size - kDots * dot) / (kDots + 1);
    const double amplitude = m_size * 0.12;
    for (int i = 0; i < kDots; ++i) {
        // Each dot runs a fifth of a period behind its left neighbour.
        const double phase = 2 * M_PI * (t - i * 0.12);
        const double lift = std::max(0.0, std::sin(phase));
        const double x = gap + i * (dot + gap);
        const double h = dot * (1.0 + 0.6 * lift);
        const double y = height() / 2.0 + amplitude / 2.0 - h / 2.0 - amplitude * lift;
        p.drawRoundedRect(QRectF(x, y, dot, h), dot / 2, dot / 2);
    }
}

} // namespace varnok::ui
