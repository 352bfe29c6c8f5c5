#include "dashboard/usage_gauge.h"

#include "app/as_theme.h"
#include "widgets/screen_presence.h"

#include <QConicalGradient>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace varnok::ui {

namespace {
constexpr double kStartDeg = 225; // the arc starts at the lower left
constexpr double kSpanDeg = 270;
} // namespace

UsageGauge::UsageGauge(int diameter, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_glide(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    m_glide->setDuration(450);
    m_glide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shown = v.toDouble();
        // About 30 frames a second, on the same ticks for every gauge (their
        // glides start together), and none that would not move the arc.
        const int frame = m_glide->currentTime() / 33;
        const bool last = m_shown == m_target;
        if (last || (frame != m_frame && std::abs(m_shown - m_painted) * devicePixelsPerPercent() >= 0.5)) {
            m_frame = frame;
            update();
        }
    });
}

bool UsageGauge::isGliding() const
{
    return m_glide->state() == QAbstractAnimation::Running;
}

double UsageGauge::devicePixelsPerPercent() const
{
    const double arcDiameter = m_diameter * (1 - 0.085) - 2;
    return M_PI * arcDiameter * (kSpanDeg / 360.0) / 100.0 * devicePixelRatioF();
}

void UsageGauge::settle()
{
    // Out of sight a glide has nobody to please: the value is simply there.
    if (m_glide->state() == QAbstractAnimation::Running) {
        m_glide->stop();
        m_shown = m_target;
        update();
    }
}

void UsageGauge::showEvent(QShowEvent *)
{
    ScreenPresence::watch(this, [this] {
        if (!ScreenPresence::isOnScreen(this))
            settle();
    });
}

void UsageGauge::hideEvent(QHideEvent *)
{
    settle();
}

void UsageGauge::setDiameter(int diameter)
{
    if (diameter == m_diameter)
        return;
    m_diameter = diameter;
    setFixedSize(diameter, diameter);
    update();
}

void UsageGauge::setLabel(const QString &label)
{
    if (label == m_label)
        return;
    m_label = label;
    update();
}

void UsageGauge::setValue(double value)
{
    if (std::isnan(value))
        value = 0;
    if (value == m_target)
        return;
    const bool newText = qRound64(value) != qRound64(m_target);
    m_target = value;
    m_glide->stop();
    if (!ScreenPresence::isOnScreen(this)) {
        m_shown = value;
        update();
        return;
    }
    if (newText)
        update();
    m_frame = -1;
    m_glide->setStartValue(m_shown);
    m_glide->setEndValue(value);
    m_glide->start();
}

QString UsageGauge::centreText() const
{
    return m_label + QLatin1Char('\n') + QString::number(qRound64(m_target)) + QLatin1Char('%');
}

QRectF UsageGauge::arcBox() const
{
    const double stroke = m_diameter * 0.085;
    return QRectF(rect()).adjusted(stroke / 2 + 1, stroke / 2 + 1, -stroke / 2 - 1, -stroke / 2 - 1);
}

void UsageGauge::renderFace()
{
    // The track and the two lines of text change far less often than the arc
    // glides: they are drawn once and copied at each frame.
    const qreal ratio = devicePixelRatioF();
    const QString text = QString::number(qRound64(m_target)) + QLatin1Char('%');
    const QString key = m_label + QLatin1Char('\n') + text + QLatin1Char('\n') + QString::number(m_diameter) + QLatin1Char('@')
                        + QString::number(ratio);
    if (key == m_faceKey && !m_face.isNull())
        return;
    m_faceKey = key;
    m_face = QPixmap(size() * ratio);
    m_face.setDevicePixelRatio(ratio);
    m_face.fill(Qt::transparent);
    QPainter p(&m_face);
    p.setRenderHint(QPainter::Antialiasing);
    const double stroke = m_diameter * 0.085;
    const QRectF box = arcBox();
    p.setPen(QPen(AsTheme::light().track, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, int(kStartDeg * 16), int(-kSpanDeg * 16));

    const AsTheme &theme = AsTheme::light();
    const QRectF inner = box.adjusted(stroke, stroke, -stroke, -stroke);
    QFont labelFont = theme.font(std::max(11, m_diameter / 11), 500);
    QFont valueFont = theme.font(std::max(14, m_diameter / 6), 600);
    const QFontMetricsF lm(labelFont);
    const QFontMetricsF vm(valueFont);
    const double total = lm.height() + vm.height();
    const double top = inner.center().y() - total / 2;
    p.setPen(theme.muted);
    p.setFont(labelFont);
    p.drawText(QRectF(inner.left(), top, inner.width(), lm.height()), Qt::AlignCenter, m_label);
    p.setPen(theme.textColor);
    p.setFont(valueFont);
    p.drawText(QRectF(inner.left(), top + lm.height(), inner.width(), vm.height()), Qt::AlignCenter, text);
}

void UsageGauge::renderColours()
{
    const qreal ratio = devicePixelRatioF();
    if (!m_colours.isNull() && m_colours.size() == size() * ratio && m_coloursRatio == ratio)
        return;
    // In device pixels, mapped back by the brush's transform.
    m_colours = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
    m_coloursRatio = ratio;
    QPainter p(&m_colours);
    p.scale(ratio, ratio);
    // Fixed along the arc: green where it starts (0), amber where it ends (100).
    // Conical gradients turn counter-clockwise, so the stops start at the end.
    QConicalGradient gradient(arcBox().center(), kStartDeg - kSpanDeg);
    gradient.setColorAt(0.0, AsTheme::light().warning);
    gradient.setColorAt(0.75, AsTheme::light().success);
    gradient.setColorAt(0.875, AsTheme::light().success); // the gap below: each round cap keeps its own colour
    gradient.setColorAt(0.8751, AsTheme::light().warning);
    gradient.setColorAt(1.0, AsTheme::light().warning);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), gradient);
}

void UsageGauge::paintEvent(QPaintEvent *)
{
    renderFace();
    QPainter p(this);
    p.drawPixmap(0, 0, m_face);

    m_painted = m_shown;
    const double fraction = std::clamp(m_shown, 0.0, 100.0) / 100.0;
    if (fraction > 0.002) {
        p.setRenderHint(QPainter::Antialiasing);
        const double stroke = m_diameter * 0.085;
        const QRectF box = arcBox();
        // The gradient is painted once per size and the arc filled from it:
        // working the gradient out per pixel at every frame costs most of a frame.
        renderColours();
        QBrush colours(m_colours);
        colours.setTransform(QTransform::fromScale(1 / m_coloursRatio, 1 / m_coloursRatio));
        p.setPen(QPen(colours, stroke, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(box, int(kStartDeg * 16), int(-kSpanDeg * fraction * 16));
    }
}

} // namespace varnok::ui
