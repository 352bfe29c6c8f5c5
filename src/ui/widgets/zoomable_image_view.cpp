/*
 * Shows one picture on black that can be zoomed and panned, or a loading ring, or a failure
 * message with a retry button, depending on m_state. The view rests on two values: m_scale, in
 * logical pixels per picture pixel, and m_offset, the picture's top left corner in the widget.
 * Changes to them pass through clampOffset() before the repaint. Wheel, pinch and double click end
 * in setScaleAround() or fit(), which also restart the m_settle timer. Once zooming pauses, that
 * timer has a worker make a smoothly scaled copy, which paintEvent() uses as long as its scale
 * matches the current one.
 */
#include "widgets/zoomable_image_view.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "utilities/worker_pool.h"
#include "widgets/buttons.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QPushButton>
#include <QtConcurrent>

#include <cmath>

namespace varnok::ui {

ZoomableImageView::ZoomableImageView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("zoomableImage"));
    // Qt no longer clears the background with this set, so paintEvent must cover the whole widget,
    // which its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    grabGesture(Qt::PinchGesture);
    setMouseTracking(false);
    m_retry = Buttons::text(localized("retry"), AsTheme::light().onDark, 15, QStringLiteral("refresh"));
    m_retry->setObjectName(QStringLiteral("imageRetry"));
    m_retry->setParent(this);
    m_retry->hide();
    connect(m_retry, &QPushButton::clicked, this, &ZoomableImageView::retryRequested);
    onLocaleChange(m_retry, [this] { m_retry->setText(localized("retry")); });
    // Each scale change restarts this timer, so a run of wheel steps leads to one scaling job
    // after 150 ms of rest rather than one per step.
    m_settle.setSingleShot(true);
    m_settle.setInterval(150);
    connect(&m_settle, &QTimer::timeout, this, &ZoomableImageView::requestSmoothCopy);
    connect(&m_smoothing, &QFutureWatcher<QImage>::finished, this, [this] {
        // Taken, not copied: the future's store would hold a second picture.
        m_smooth = m_smoothing.future().resultCount() > 0 ? m_smoothing.future().takeResult() : QImage();
        // The copy is tagged with the scale it was made for, not the present one. If the user has
        // zoomed on meanwhile, the two differ and paintEvent ignores it.
        m_smoothScale = m_smooth.isNull() ? 0 : m_pendingSmoothScale;
        // The copy is in device pixels. At a ratio of 2, one 2400 pixels wide then draws 1200
        // wide, the same as imageRect().
        m_smooth.setDevicePixelRatio(devicePixelRatioF());
        update();
    });
    m_spinner.setInterval(33);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        // 12 degrees every 33 ms makes a full turn in about a second.
        m_spinAngle = (m_spinAngle + 12) % 360;
        update();
    });
    m_spinner.start();
}

void ZoomableImageView::setLoading(std::optional<double> progress)
{
    m_state = State::loading;
    m_progress = progress;
    m_error.clear();
    m_retry->hide();
    // Starting a running timer begins its interval again, so frequent progress reports would hold
    // the ring still.
    if (!m_spinner.isActive())
        m_spinner.start();
    update();
}

// Replaces the picture and drops everything derived from the old one before fit() computes the new
// scale and starts the timer for a new copy.
void ZoomableImageView::setImage(QImage image)
{
    m_spinner.stop();
    m_image = std::move(image);
    m_smooth = QImage();
    m_smoothScale = 0;
    m_pendingSmoothScale = 0; // a copy still being made is of the old picture
    m_state = State::ready;
    m_retry->hide();
    fit();
}

void ZoomableImageView::setFailed(const QString &message)
{
    m_spinner.stop();
    m_state = State::failed;
    m_error = message;
    m_retry->show();
    m_retry->adjustSize();
    // The same position is computed in resizeEvent; keep the two in step.
    m_retry->move((width() - m_retry->width()) / 2, height() / 2 + 54);
    update();
}

double ZoomableImageView::fitScale() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return 1.0;
    // The tighter side decides: 4000 x 3000 in an 800 x 800 view gives min(0.2, 0.27) = 0.2.
    return std::min(double(width()) / m_image.width(), double(height()) / m_image.height());
}

double ZoomableImageView::minScale() const
{
    return std::min(fitScale(), 1.0);
}

double ZoomableImageView::maxScale() const
{
    // Eight screen pixels per picture pixel, or twice the fitted size of a tiny picture.
    return std::max(8.0 / devicePixelRatioF(), fitScale() * 2);
}

QRectF ZoomableImageView::imageRect() const
{
    return QRectF(m_offset, QSizeF(m_image.size()) * m_scale);
}

bool ZoomableImageView::isFitted() const
{
    return m_fitted;
}

void ZoomableImageView::fit()
{
    // Large pictures shrink to the view; small ones keep their own size.
    m_scale = minScale();
    m_fitted = true;
    clampOffset();
    m_settle.start();
    update();
    emit viewChanged();
}

// One picture pixel per device pixel, so 0.5 at a ratio of 2, still subject to the limits in
// setScaleAround.
void ZoomableImageView::showActualSize(QPointF anchor)
{
    setScaleAround(1.0 / devicePixelRatioF(), anchor);
}

void ZoomableImageView::zoomBy(double factor, QPointF anchor)
{
    setScaleAround(m_scale * factor, anchor);
}

void ZoomableImageView::setScaleAround(double scale, QPointF anchor)
{
    if (m_image.isNull())
        return;
    // The limits are in order for std::clamp, as minScale() is at most fitScale() and maxScale()
    // at least twice that.
    scale = std::clamp(scale, minScale(), maxScale());
    // The picture point under the anchor stays under it.
    const QPointF picturePoint = (anchor - m_offset) / m_scale;
    m_scale = scale;
    // With scale 0.5, offset 0 and the anchor at 100, the picture point is 200; at scale 1 the
    // offset becomes 100 - 200 = -100, which puts point 200 back at 100.
    m_offset = anchor - picturePoint * m_scale;
    m_fitted = std::abs(m_scale - minScale()) < 1e-9;
    clampOffset();
    m_settle.start();
    update();
    emit viewChanged();
}

// No new smooth copy is needed here, because a copy depends on the scale alone.
void ZoomableImageView::panBy(QPointF delta)
{
    m_offset += delta;
    clampOffset();
    update();
    emit viewChanged();
}

// Must run after each change of scale, offset or widget size. A picture shown 1000 wide in a view
// of 800 may have an x offset from -200 to 0, so no black gap opens at either side.
void ZoomableImageView::clampOffset()
{
    const QSizeF shown = QSizeF(m_image.size()) * m_scale;
    // A side smaller than the view is centred; a larger one covers the view.
    if (shown.width() <= width())
        m_offset.setX((width() - shown.width()) / 2);
    else
        m_offset.setX(std::clamp(m_offset.x(), width() - shown.width(), 0.0));
    if (shown.height() <= height())
        m_offset.setY((height() - shown.height()) / 2);
    else
        m_offset.setY(std::clamp(m_offset.y(), height() - shown.height(), 0.0));
    // Whole device pixels keep the picture sharp.
    const qreal ratio = devicePixelRatioF();
    m_offset = QPointF(std::round(m_offset.x() * ratio) / ratio, std::round(m_offset.y() * ratio) / ratio);
}

void ZoomableImageView::requestSmoothCopy()
{
    const qreal ratio = devicePixelRatioF();
    // From 0.75 device pixels per picture pixel upwards, paintEvent draws straight from the full
    // picture. A copy that already fits the scale is not made again.
    if (m_state != State::ready || m_scale * ratio >= 0.75 || std::abs(m_smoothScale - m_scale) < 1e-6)
        return;
    // One job at a time: while one runs, the timer is set again and the request is looked at anew
    // later.
    if (m_smoothing.isRunning()) {
        m_settle.start();
        return;
    }
    const QSize target = (QSizeF(m_image.size()) * m_scale * ratio).toSize();
    m_pendingSmoothScale = m_scale;
    // The job holds its own QImage, which shares the pixels without copying them, and does not use
    // the view. Replacing m_image meanwhile leaves its input intact.
    m_smoothing.setFuture(QtConcurrent::run(workerPool(), [image = m_image, target] {
        return image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }));
}

void ZoomableImageView::resizeEvent(QResizeEvent *)
{
    // A fitted picture is fitted again to the new size; a zoomed one keeps its scale and only has
    // its offset corrected.
    if (m_state == State::ready) {
        if (m_fitted)
            fit();
        else
            clampOffset();
    }
    m_retry->move((width() - m_retry->width()) / 2, height() / 2 + 54);
}

void ZoomableImageView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_state == State::loading) {
        paintLoading(p);
        return;
    }
    if (m_state == State::failed) {
        paintFailed(p);
        return;
    }
    const QRectF target = imageRect();
    if (!m_smooth.isNull() && std::abs(m_smoothScale - m_scale) < 1e-6) {
        p.drawImage(target.topLeft(), m_smooth);
        return;
    }
    // At one picture pixel per device pixel, filtering could only blur, so it is turned off.
    const bool exact = std::abs(m_scale * devicePixelRatioF() - 1.0) < 1e-9;
    p.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
    p.drawImage(target, m_image);
}

void ZoomableImageView::paintLoading(QPainter &p)
{
    const AsTheme &theme = AsTheme::light();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = rect().center();
    const QRectF ring(centre.x() - 22, centre.y() - 22, 44, 44);
    QPen track(AsTheme::withAlpha(theme.onDark, 40), 4);
    p.setPen(track);
    p.drawEllipse(ring);
    QPen arc(theme.accent, 4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    if (m_progress) {
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. Starting at
        // 90 degrees with a negative span fills clockwise from the top: 0.25 gives -1440, a
        // quarter turn.
        p.drawArc(ring, 90 * 16, -int(std::clamp(*m_progress, 0.0, 1.0) * 360 * 16));
        p.setPen(AsTheme::withAlpha(theme.onDark, 180));
        p.setFont(theme.font(13));
        p.drawText(QRectF(centre.x() - 60, centre.y() + 32, 120, 22), Qt::AlignCenter,
                   QStringLiteral("%1 %").arg(int(*m_progress * 100)));
    } else {
        p.drawArc(ring, -m_spinAngle * 16, 100 * 16);
    }
}

void ZoomableImageView::paintFailed(QPainter &p)
{
    const AsTheme &theme = AsTheme::light();
    const QPointF centre = rect().center();
    const QPixmap icon = Assets::iconPixmap(QStringLiteral("broken_image"), AsTheme::withAlpha(theme.onDark, 150), 48,
                                            devicePixelRatioF());
    p.drawPixmap(QPointF(centre.x() - 24, centre.y() - 60), icon);
    p.setPen(AsTheme::withAlpha(theme.onDark, 200));
    p.setFont(theme.font(15));
    p.drawText(QRectF(0, centre.y() - 4, width(), 24), Qt::AlignCenter, localized("image-load-failed"));
    p.setPen(AsTheme::withAlpha(theme.onDark, 120));
    p.setFont(theme.font(12));
    // Eliding in the middle keeps both ends of the message. The width matches the 40 pixel margins
    // of the rectangle below, and the lower bound of 0 covers views narrower than 80.
    const QString detail = p.fontMetrics().elidedText(m_error, Qt::ElideMiddle, std::max(0, width() - 80));
    p.drawText(QRectF(40, centre.y() + 22, width() - 80, 20), Qt::AlignCenter, detail);
}

void ZoomableImageView::wheelEvent(QWheelEvent *event)
{
    if (m_state != State::ready)
        return;
    const double steps = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
    if (steps == 0)
        return;
    // A power makes equal steps multiply equally and opposite steps cancel out: a usual notch of
    // 120 zooms by about 1.2, and -120 by the inverse.
    zoomBy(std::pow(1.0015, steps), event->position());
    event->accept();
}

void ZoomableImageView::mousePressEvent(QMouseEvent *event)
{
    if (m_state == State::ready && event->button() == Qt::LeftButton) {
        m_dragFrom = event->position();
        setCursor(Qt::ClosedHandCursor);
    }
}

void ZoomableImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragFrom)
        return;
    panBy(event->position() - *m_dragFrom);
    // Each move pans by the distance since the last one. Movement past an edge is thus not stored
    // up, and turning back pans at once.
    m_dragFrom = event->position();
}

void ZoomableImageView::mouseReleaseEvent(QMouseEvent *)
{
    m_dragFrom.reset();
    unsetCursor();
}

void ZoomableImageView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (m_state != State::ready || event->button() != Qt::LeftButton)
        return;
    const double actual = 1.0 / devicePixelRatioF();
    if (m_fitted && std::abs(minScale() - actual) > 1e-9)
        showActualSize(event->position());
    else if (m_fitted)
        zoomBy(2.0, event->position());
    else
        fit();
}

bool ZoomableImageView::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture && m_state == State::ready) {
        auto *native = static_cast<QNativeGestureEvent *>(event);
        if (native->gestureType() == Qt::ZoomNativeGesture) {
            // The value is the change since the last event, so 0.05 enlarges by 5 percent.
            zoomBy(1.0 + native->value(), native->position());
            return true;
        }
    }
    if (event->type() == QEvent::Gesture) {
        gesture(static_cast<QGestureEvent *>(event));
        return true;
    }
    return QWidget::event(event);
}

void ZoomableImageView::gesture(QGestureEvent *event)
{
    auto *pinch = static_cast<QPinchGesture *>(event->gesture(Qt::PinchGesture));
    if (!pinch || m_state != State::ready)
        return;
    // scaleFactor() is relative to the previous update, which suits zoomBy(); the total factor
    // would be applied over and over. The centre point comes in screen coordinates and is mapped
    // into the view.
    if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
        zoomBy(pinch->scaleFactor(), mapFromGlobal(pinch->centerPoint()));
    event->accept(pinch);
}

} // namespace varnok::ui
