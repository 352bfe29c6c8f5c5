#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QPointF>
#include <QTimer>
#include <QWidget>

#include <optional>

class QGestureEvent;
class QPushButton;

namespace varnok::ui {

// A picture with pan and zoom: fitted to the view at start, dragged to pan,
// zoomed with the wheel or a pinch around the pointer, a double click between
// the fitted size and one picture pixel per screen pixel. Until the picture
// is there it shows loading progress, and its error state when it failed.
class ZoomableImageView : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, ready, failed };

    explicit ZoomableImageView(QWidget *parent = nullptr);

    State state() const { return m_state; }
    // Loading, with the share received (0-1) when the size is known.
    void setLoading(std::optional<double> progress = std::nullopt);
    void setImage(QImage image);
    void setFailed(const QString &message);

    QSize imageSize() const { return m_image.size(); }
    // Logical pixels per picture pixel.
    double scale() const { return m_scale; }
    double fitScale() const;
    // Where the picture is drawn, in this widget's coordinates.
    QRectF imageRect() const;
    bool isFitted() const;
    std::optional<double> progress() const { return m_progress; }
    QString errorText() const { return m_error; }

    // Zooms by the factor keeping the picture point under `anchor` in place.
    void zoomBy(double factor, QPointF anchor);
    void panBy(QPointF delta);
    void fit();
    // One picture pixel per device pixel, around the anchor.
    void showActualSize(QPointF anchor);

signals:
    void retryRequested();
    void viewChanged();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void setScaleAround(double scale, QPointF anchor);
    void clampOffset();
    double minScale() const;
    double maxScale() const;
    void gesture(QGestureEvent *event);
    void requestSmoothCopy();
    void paintLoading(QPainter &p);
    void paintFailed(QPainter &p);

    State m_state = State::loading;
    QImage m_image;
    double m_scale = 1.0;
    QPointF m_offset; // top-left of the picture in widget coordinates
    bool m_fitted = true;
    std::optional<double> m_progress;
    QString m_error;
    QPushButton *m_retry;
    std::optional<QPointF> m_dragFrom;
    // A smoothly scaled copy for strong reductions, made off the UI thread once zooming rests.
    QTimer m_settle;
    QFutureWatcher<QImage> m_smoothing;
    QImage m_smooth;
    double m_smoothScale = 0;
    double m_pendingSmoothScale = 0;
    QTimer m_spinner;
    int m_spinAngle = 0;
};

} // namespace varnok::ui
