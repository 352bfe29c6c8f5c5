/*
 * Draws a circular track with either a filled arc or a turning one on top, depending on whether a
 * fraction is set. The animation only triggers repaints of the band; paintEvent() takes the arc's
 * position from an elapsed-time clock. Changes of fraction, visibility and screen presence decide
 * whether the animation runs.
 */
#include "dashboard/disk_ring.h"

#include "app/as_theme.h"
#include "widgets/screen_presence.h"

#include <QPainter>
#include <QRegion>
#include <QVariantAnimation>

#include <cmath>

namespace varnok::ui {

namespace {
constexpr double kTurnMs = 1400.0;
} // namespace

DiskRing::DiskRing(int diameter, QWidget *parent) : QWidget(parent), m_diameter(diameter), m_turn(new QVariantAnimation(this))
{
    setFixedSize(diameter, diameter);
    // Only a frame clock: the picture comes from the time since start.
    m_turn->setStartValue(0.0);
    m_turn->setEndValue(1.0);
    m_turn->setDuration(int(kTurnMs));
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, &DiskRing::repaintBand);
    // Not restarted when the spinner pauses, so it resumes at the phase the elapsed time has
    // reached.
    m_clock.start();
}

bool DiskRing::isTurning() const
{
    return m_turn->state() == QAbstractAnimation::Running;
}

double DiskRing::stroke() const
{
    return m_diameter * 0.045;
}

void DiskRing::setFraction(std::optional<double> fraction)
{
    // NaN has to be replaced first: clamp would pass it through, and since NaN never equals itself
    // the comparison below would see a change every time.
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
    ScreenPresence::watch(this, [this] { updateTicking(); });
    updateTicking();
}

void DiskRing::hideEvent(QHideEvent *)
{
    m_turn->stop();
}

void DiskRing::updateTicking()
{
    if (isSpinning() && ScreenPresence::isOnScreen(this)) {
        if (m_turn->state() != QAbstractAnimation::Running)
            m_turn->start();
    } else {
        m_turn->stop();
    }
}

void DiskRing::repaintBand()
{
    // Must cover all that paintEvent() draws. At diameter 100 the stroke is 4.5 wide and lies 1 to
    // 5.5 pixels inside the edge; the band is 5 + 3 = 8 deep, leaving room for smoothed edges.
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
        // With round caps even an arc of no length could leave a dot, so zero draws just the
        // track.
        if (*m_fraction <= 0)
            return;
        p.setPen(QPen(accent, w, Qt::SolidLine, Qt::RoundCap));
        // Qt counts in sixteenths of a degree, anticlockwise from three o'clock. This starts at
        // the top and runs clockwise: 0.25 gives -1440, a quarter turn.
        p.drawArc(box, 90 * 16, int(-360.0 * 16 * *m_fraction));
        return;
    }
    // An arc that turns and breathes.
    const double t = double(m_clock.elapsed()) / kTurnMs;
    const double head = std::fmod(t, 1.0) * 360.0;
    // The length swings from 40 to 240 degrees and back over two turns: 40 at t = 0, 140 at t =
    // 0.5, 240 at t = 1.
    const double length = 40.0 + 200.0 * (0.5 - 0.5 * std::cos(t * M_PI));
    p.setPen(QPen(accent, w, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, int((90.0 - head) * 16), int(-length * 16));
}

} // namespace varnok::ui
