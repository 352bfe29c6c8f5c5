#include "dashboard/usage_gauge.h"

#include "app/as_theme.h"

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
        update();
    });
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
    m_target = value;
    m_glide->stop();
    if (!isVisible()) {
        m_shown = value;
        update();
        return;
    }
    m_glide->setStartValue(m_shown);
    m_glide->setEndValue(value);
    m_glide->start();
}

QString UsageGauge::centreText() const
{
    return m_label + QLatin1Char('\n') + QString::number(qRound64(m_target)) + QLatin1Char('%');
}

void UsageGauge::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double stroke = m_diameter * 0.085;
    const QRectF arcBox = QRectF(rect()).adjusted(stroke / 2 + 1, stroke / 2 + 1, -stroke / 2 - 1, -stroke / 2 - 1);

    QPen track(AsTheme::light().track, stroke, Qt::SolidLine, Qt::RoundCap);
    p.setPen(track);
    p.drawArc(arcBox, int(kStartDeg * 16), int(-kSpanDeg * 16));

    const double fraction = std::clamp(m_shown, 0.0, 100.0) / 100.0;
    if (fraction > 0.002) {
        // Fixed along the arc: green where it starts (0), amber where it ends (100).
        // Conical gradients turn counter-clockwise, so the stops start at the end.
        QConicalGradient gradient(arcBox.center(), kStartDeg - kSpanDeg);
        gradient.setColorAt(0.0, AsTheme::light().warning);
        gradient.setColorAt(0.75, AsTheme::light().success);
        gradient.setColorAt(0.875, AsTheme::light().success); // the gap below: each round cap keeps its own colour
        gradient.setColorAt(0.8751, AsTheme::light().warning);
        gradient.setColorAt(1.0, AsTheme::light().warning);
        QPen value(QBrush(gradient), stroke, Qt::SolidLine, Qt::RoundCap);
        p.setPen(value);
        p.drawArc(arcBox, int(kStartDeg * 16), int(-kSpanDeg * fraction * 16));
    }

    const AsTheme &theme = AsTheme::light();
    const QRectF inner = arcBox.adjusted(stroke, stroke, -stroke, -stroke);
    QFont labelFont = theme.font(std::max(11, m_diameter / 11), 500);
    QFont valueFont = theme.font(std::max(14, m_diameter / 6), 600);
    const QFontMetricsF lm(labelFont);
    const QFontMetricsF vm(valueFont);
    const double total = lm.height() + vm.height();
    const double top = inner.center().y() - total / 2;
    p.setPen(AsTheme::light().muted);
    p.setFont(labelFont);
    p.drawText(QRectF(inner.left(), top, inner.width(), lm.height()), Qt::AlignCenter, m_label);
    p.setPen(theme.textColor);
    p.setFont(valueFont);
    p.drawText(QRectF(inner.left(), top + lm.height(), inner.width(), vm.height()), Qt::AlignCenter,
               QString::number(qRound64(m_target)) + QLatin1Char('%'));
}

} // namespace varnok::ui
