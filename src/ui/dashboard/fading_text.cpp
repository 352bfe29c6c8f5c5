#include "dashboard/fading_text.h"

#include "widgets/screen_presence.h"

#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace varnok::ui {

namespace {
constexpr int kCycleMs = 5000; // one full back and forth
} // namespace

FadingText::FadingText(QWidget *parent) : QWidget(parent), m_color(Qt::black), m_cycle(new QVariantAnimation(this))
{
    m_cycle->setStartValue(0.0);
    m_cycle->setEndValue(2.0);
    m_cycle->setDuration(kCycleMs);
    m_cycle->setLoopCount(-1);
    connect(m_cycle, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_phase = v.toDouble();
        update();
    });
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
    return m_cycle->state() == QAbstractAnimation::Running;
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
    m_cycle->stop();
}

void FadingText::updateRunning()
{
    if (isFading() && ScreenPresence::isOnScreen(this)) {
        if (m_cycle->state() != QAbstractAnimation::Running) {
            m_cycle->start();
            // Begin with the first text fully shown.
            m_cycle->setCurrentTime(kCycleMs / 4);
        }
    } else {
        m_cycle->stop();
        m_phase = 0.5;
    }
}

void FadingText::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const bool second = m_phase >= 1.0;
    const double local = second ? m_phase - 1.0 : m_phase;
    // Each text holds for most of its half and fades through the last and first fifths.
    double opacity = 1.0;
    if (isFading()) {
        if (local < 0.2)
            opacity = local / 0.2;
        else if (local > 0.8)
            opacity = (1.0 - local) / 0.2;
    }
    p.setOpacity(std::clamp(opacity, 0.0, 1.0));
    p.setPen(m_color);
    const QString text = second ? m_second : m_first;
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(text, Qt::ElideRight, width()));
}

} // namespace varnok::ui
