#include "dashboard/usage_gauge.h"

#include "app/as_theme.h"
#include "widgets/screen_presence.h"

#include <QConicalGradient>
#include <QElapsedTimer>
#include <QPainter>
#include <QVariantAnimation>

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace varnok::ui {

namespace {
constexpr double kStartDeg = 225; // the arc starts at the lower left
constexpr double kSpanDeg = 270;
constexpr int kFrameMs = 33;

// One frame count for all gauges: glides that overlap (cards whose figures
// arrive at different moments) then repaint on the same ticks, so one paint
// and one flush serve them all.
qint64 sharedFrame()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed() / kFrameMs;
}
} // namespace

UsageGauge::UsageGauge(int diameter, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_glide(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    // Short: every status message starts a glide, and each frame costs a paint.
    m_glide->setDuration(300);
    m_glide->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_glide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_shown = v.toDouble();
        // About 30 frames a second, on the same ticks for every gauge, and
        // none that would not move the arc.
        const qint64 frame = sharedFrame();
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
    const double arcDiameter = arcBox().width();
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

double UsageGauge::strokeWidth() const
{
    return m_diameter * 0.085;
}

QRectF UsageGauge::arcBox() const
{
    const double stroke = strokeWidth();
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
    const double stroke = strokeWidth();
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

void UsageGauge::renderRing()
{
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = size() * ratio;
    if (!m_ring.isNull() && m_ring.size() == pixels && m_ring.devicePixelRatio() == ratio)
        return;
    renderColours();
    m_ring = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_ring.setDevicePixelRatio(ratio);
    m_ring.fill(Qt::transparent);
    {
        QPainter p(&m_ring);
        p.setRenderHint(QPainter::Antialiasing);
        QBrush colours(m_colours);
        colours.setTransform(QTransform::fromScale(1 / m_coloursRatio, 1 / m_coloursRatio));
        // Flat ends: the round ones are drawn at each frame where the arc ends.
        p.setPen(QPen(colours, strokeWidth(), Qt::SolidLine, Qt::FlatCap));
        p.drawArc(arcBox(), int(kStartDeg * 16), int(-kSpanDeg * 16));
    }
    // Every pixel of the ring with its place along the arc, in that order.
    const QPointF centre = arcBox().center() * ratio;
    const int width = pixels.width();
    m_ringOrder.clear();
    for (int y = 0; y < pixels.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(m_ring.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (qAlpha(line[x]) == 0)
                continue;
            const double turned = qRadiansToDegrees(std::atan2(centre.y() - (y + 0.5), x + 0.5 - centre.x()));
            double along = std::fmod(kStartDeg - turned + 720, 360);
            // The soft edge just past either end belongs to that end.
            if (along > kSpanDeg)
                along = along - kSpanDeg < (360 - kSpanDeg) / 2 ? kSpanDeg : 0;
            m_ringOrder.push_back({float(along / kSpanDeg), y * width + x});
        }
    }
    std::sort(m_ringOrder.begin(), m_ringOrder.end(), [](const RingPixel &a, const RingPixel &b) { return a.along < b.along; });
    m_arc = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_arc.setDevicePixelRatio(ratio);
    m_arc.fill(Qt::transparent);
    m_arcPixels = 0;
}

void UsageGauge::fillArcTo(double fraction)
{
    const auto end = std::upper_bound(m_ringOrder.cbegin(), m_ringOrder.cend(), float(fraction),
                                      [](float f, const RingPixel &p) { return f < p.along; });
    const int count = int(end - m_ringOrder.cbegin());
    // Only the pixels between the last frame's end and this one's change.
    auto *arc = reinterpret_cast<QRgb *>(m_arc.bits());
    const auto *ring = reinterpret_cast<const QRgb *>(m_ring.constBits());
    for (int i = count; i < m_arcPixels; ++i)
        arc[m_ringOrder[i].offset] = 0;
    for (int i = m_arcPixels; i < count; ++i)
        arc[m_ringOrder[i].offset] = ring[m_ringOrder[i].offset];
    m_arcPixels = count;
}

void UsageGauge::paintEvent(QPaintEvent *)
{
    renderFace();
    QPainter p(this);
    p.drawPixmap(0, 0, m_face);

    m_painted = m_shown;
    const double fraction = std::clamp(m_shown, 0.0, 100.0) / 100.0;
    if (fraction > 0.002) {
        // The arc is copied from a ring drawn once per size, not stroked at each
        // frame: an antialiased stroke with a gradient is the dearest thing on
        // the page, and Qt hands it to other threads and waits for them.
        renderRing();
        fillArcTo(fraction);
        p.drawImage(QPoint(0, 0), m_arc);
        // The round ends, each in the arc's colour where it is.
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF box = arcBox();
        const double radius = box.width() / 2;
        const double cap = strokeWidth() / 2;
        for (const double at : {0.0, fraction}) {
            const double angle = qDegreesToRadians(kStartDeg - kSpanDeg * at);
            const QPointF point = box.center() + QPointF(radius * std::cos(angle), -radius * std::sin(angle));
            const QPoint sample = (point * m_coloursRatio).toPoint();
            p.setBrush(m_colours.pixelColor(std::clamp(sample.x(), 0, m_colours.width() - 1),
                                            std::clamp(sample.y(), 0, m_colours.height() - 1)));
            p.drawEllipse(point, cap, cap);
        }
    }
}

} // namespace varnok::ui
