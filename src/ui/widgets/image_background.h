#pragma once

#include <QPixmap>
#include <QWidget>

namespace varnok::ui {

// A widget whose background is a picture scaled to cover it (cropped, never stretched).
class ImageBackground : public QWidget {
    Q_OBJECT
public:
    explicit ImageBackground(const QString &asset, QWidget *parent = nullptr);
    // Fills `page` with a new background (no margins) and returns it to lay the page out on.
    static ImageBackground *fill(QWidget *page, const QString &asset);
    enum class Fit { cover, contain };
    void setFit(Fit fit) { m_fit = fit; update(); }
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; update(); }
    void setRadius(int radius) { m_radius = radius; update(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_pixmap;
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
    QSize m_size;
};

} // namespace varnok::ui
