#pragma once

#include <QPixmap>
#include <QTimer>
#include <QWidget>

namespace varnok::ui {

// A widget whose background is a picture scaled to cover it (cropped, never stretched).
// The picture is scaled once per size into a frame that paints copy from: the
// widgets on it repaint often (gauges, spinners) and a scaled draw per paint
// costs far more. The full-size picture is let go once the size has settled.
class ImageBackground : public QWidget {
    Q_OBJECT
public:
    explicit ImageBackground(const QString &asset, QWidget *parent = nullptr);
    // Fills `page` with a new background (no margins) and returns it to lay the page out on.
    static ImageBackground *fill(QWidget *page, const QString &asset);
    enum class Fit { cover, contain };
    void setFit(Fit fit);
    void setAlignment(Qt::Alignment alignment);
    void setRadius(int radius);
    // Whether the full-size picture is held (while the size may still change).
    bool holdsSource() const { return !m_source.isNull(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void invalidate();
    void renderFrame();

    QString m_asset;
    QPixmap m_source;
    QPixmap m_frame;
    QTimer m_release;
    Fit m_fit = Fit::cover;
    Qt::Alignment m_alignment = Qt::AlignCenter;
    int m_radius = 0;
};

// A picture drawn at a fixed logical height (or size), kept in proportion.
class PictureLabel : public QWidget {
    Q_OBJECT
public:
    PictureLabel(const QString &asset, QSize logicalSize, QWidget *parent = nullptr);
    void setTint(const QColor &color);
    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_pixmap;
    QPixmap m_scaled;
    QSize m_size;
};

} // namespace varnok::ui
