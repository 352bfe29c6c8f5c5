#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <optional>

class QVariantAnimation;

namespace varnok::ui {

// The disk ring of a server card: a round track filled to the disk's use, or
// an endless spinner while the use is not known yet. Content is laid out in
// its middle. Only the band of the ring is repainted while it spins, so the
// content inside is not redrawn at every frame. The spinner turns only while
// it can be seen, in step with the program's other animations.
class DiskRing : public QWidget {
    Q_OBJECT
public:
    explicit DiskRing(int diameter, QWidget *parent = nullptr);

    // None: the spinner.
    void setFraction(std::optional<double> fraction);
    std::optional<double> fraction() const { return m_fraction; }
    bool isSpinning() const { return !m_fraction.has_value(); }
    // Frames are being drawn (spinning and seen).
    bool isTurning() const;
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    double stroke() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateTicking();
    void repaintBand();

    int m_diameter;
    std::optional<double> m_fraction;
    QVariantAnimation *m_turn;
    QElapsedTimer m_clock;
};

} // namespace varnok::ui
