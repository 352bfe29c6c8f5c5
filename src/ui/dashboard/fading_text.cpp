#include "dashboard/fading_text.h"

#include "widgets/screen_presence.h"

#include <QPainter>

#include <cmath>

namespace varnok::ui {

namespace {
constexpr int kCycleMs = 5000;   // one full back and forth
constexpr int kFrameMs = 33;     // about 30 frames a second while a text fades
constexpr double kFade = 0.2;    // each text fades through the first and last fifth of its half

// Where a text is in its half (0..1), from the cycle's phase (0..2).
double localOf(double phase)
{
    return phase >= 1.0 ? phase - 1.0 : phase;
}
} // namespace

FadingText::FadingText(QWidget *parent) : QWidget(parent), m_color(Qt::black)
{
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &FadingText::tick);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void FadingText::setTexts(const QString &first, const QString &second)
{
    if (first == m_first && second == m_second)
        return;
    m_first = first;
    m_second = second;
    updateGeometry();
    updateRunning();
    update();
}

void FadingText::setColor(const QColor &color)
{
    m_color = color;
    update();
}

bool FadingText::isFading() const
{
    return m_first != m_second;
}

bool FadingText::isCycling() const
{
    return m_running;
}

QSize FadingText::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    return {std::max(fm.horizontalAdvance(m_first), fm.horizontalAdvance(m_second)) + 2, fm.height()};
}

QSize FadingText::minimumSizeHint() const
{
    return {20, fontMetrics().height()};
}

void FadingText::showEvent(QShowEvent *)
{
    ScreenPresence::watch(this, [this] { updateRunning(); });
    updateRunning();
}

void FadingText::hideEvent(QHideEvent *)
{
    m_running = false;
    m_tick.stop();
}

void FadingText::updateRunning()
{
    if (isFading() && ScreenPresence::isOnScreen(this)) {
        if (!m_running) {
            m_running = true;
            m_clock.start();
            tick();
        }
    } else {
        m_running = false;
        m_tick.stop();
        m_phase = 0.5;
    }
}

void FadingText::tick()
{
    if (!m_running)
        return;
    // The cycle begins a quarter in, with the first text fully shown.
    const qint64 at = (m_clock.elapsed() + kCycleMs / 4) % kCycleMs;
    m_phase = 2.0 * double(at) / kCycleMs;
    update();
    const double local = localOf(m_phase);
    const double halfMs = kCycleMs / 2.0;
    int next = kFrameMs;
    if (local >= kFade && local < 1.0 - kFade)
        next = std::max(1, int((1.0 - kFade - local) * halfMs)); // held: the next fade's start
    m_tick.start(next);
}

void FadingText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool second = m_phase >= 1.0;
    const double local = localOf(m_phase);
    // Each text holds for most of its half and fades through the last and first fifths.
    double opacity = 1.0;
    if (isFading()) {
        if (local < kFade)
            opacity = local / kFade;
        else if (local > 1.0 - kFade)
            opacity = (1.0 - local) / kFade;
    }
    p.setOpacity(std::clamp(opacity, 0.0, 1.0));
    p.setPen(m_color);
    const QString text = second ? m_second : m_first;
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text, Qt::ElideRight, width()));
}

} // namespace varnok::ui
