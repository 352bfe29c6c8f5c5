#include "dashboard/disk_ring.h"

#include "app/as_theme.h"

#include <QPainter>
#include <QRegion>

#include <cmath>

namespace varnok::ui {

namespace {
constexpr double kTurnMs = 1400.0;
} // namespace

DiskRing::DiskRing(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter)
{
    setFixedSize(diameter, diameter);
    m_tick.setInterval(16);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &DiskRing::repaintBand);
    m_clock.start();
}

double DiskRing::stroke() const
{
    return m_diameter * 0.045;
}

void DiskRing::setFraction(std::optional<double> fraction)
{
    if (fraction)
        fraction = std::clamp(std::isnan(*fraction) ? 0.0 : *fraction, 0.0, 1.0);
    if (fraction == m_fraction)
        return;
    m_fraction = fraction;
    updateTicking();
    repaintBand();
}

void DiskRing::showEvent(QShowEvent *)
{
    updateTicking();
}

void DiskRing::hideEvent(QHideEvent *)
{
    m_tick.stop();
}

void DiskRing::updateTicking()
{
    if (isSpinning() && isVisible())
        m_tick.start();
    else
        m_tick.stop();
}

void DiskRing::repaintBand()
{
    const int s = int(std::ceil(stroke())) + 3;
    const QRect outer = rect();
    const QRegion band = QRegion(outer, QRegion::Ellipse).subtracted(QRegion(outer.adjusted(s, s, -s, -s), QRegion::Ellipse));
    update(band);
}

void DiskRing::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = stroke();
    const QRectF box = QRectF(rect()).adjusted(w / 2 + 1, w / 2 + 1, -w / 2 - 1, -w / 2 - 1);
    p.setPen(QPen(AsTheme::light().track, w));
    p.drawEllipse(box);
    const QColor accent = AsTheme::light().accent;
    if (m_fraction) {
        if (*m_fraction <= 0)
            return;
        p.setPen(QPen(accent, w, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(box, 90 * 16, int(-360.0 * 16 * *m_fraction));
        return;
    }
    // An arc that turns and breathes.
    const double t = double(m_clock.elapsed()) / kTurnMs;
    const double head = std::fmod(t, 1.0) * 360.0;
    const double length = 40.0 + 200.0 * (0.5 - 0.5 * std::cos(t * M_PI));
    p.setPen(QPen(accent, w, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, int((90.0 - head) * 16), int(-length * 16));
}

} // namespace varnok::ui
