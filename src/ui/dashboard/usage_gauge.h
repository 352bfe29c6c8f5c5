#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <vector>

class QVariantAnimation;

namespace varnok::ui {

// A gauge from 0 to 100: a 270° arc on a light grey track, filled with a
// green-to-amber gradient, and two centred lines (a label and the rounded
// value with "%"). A new value glides to its place, so figures that arrive
// every second move smoothly instead of jumping, while the gauge can be seen;
// a gauge that is not seen takes its value at once.
class UsageGauge : public QWidget {
    Q_OBJECT
public:
    explicit UsageGauge(int diameter, QWidget *parent = nullptr);

    void setDiameter(int diameter);
    void setLabel(const QString &label);
    // Clamped to 0..100 for the arc; the text shows the value rounded.
    void setValue(double value);
    double value() const { return m_target; }
    QString label() const { return m_label; }
    // A new value is still on its way (only while the gauge can be seen).
    bool isGliding() const;
    // "CPU\n13%"
    QString centreText() const;
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void settle();
    double devicePixelsPerPercent() const;
    double strokeWidth() const;
    QRectF arcBox() const;
    void renderFace();
    void renderColours();
    void renderRing();
    void fillArcTo(double fraction);

    int m_diameter;
    QString m_label;
    double m_target = 0;
    double m_shown = 0;
    // What the last paint drew; frames that would move the arc by less than
    // half a pixel are not painted.
    double m_painted = 0;
    qint64 m_frame = -1;
    QPixmap m_face;
    QImage m_colours;
    qreal m_coloursRatio = 1;
    QString m_faceKey;
    // The whole arc drawn once per size, its pixels in order along it, and the
    // frame's arc copied from it up to the value.
    struct RingPixel {
        float along;
        int offset;
    };
    QImage m_ring;
    std::vector<RingPixel> m_ringOrder;
    QImage m_arc;
    int m_arcPixels = 0;
    QVariantAnimation *m_glide;
};

} // namespace varnok::ui
