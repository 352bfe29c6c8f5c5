#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace varnok::ui {

// One line that fades back and forth for ever between two texts (the Wi-Fi
// network's name and the address). With one text, or two equal ones, it
// stands still and costs nothing.
class FadingText : public QWidget {
    Q_OBJECT
public:
    explicit FadingText(QWidget *parent = nullptr);

    void setTexts(const QString &first, const QString &second);
    void setColor(const QColor &color);
    QString first() const { return m_first; }
    QString second() const { return m_second; }
    bool isFading() const;
    // Frames are being drawn (fading and seen).
    bool isCycling() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateRunning();
    // Draws the phase the clock is at and sleeps until the next visible change.
    void tick();

    QString m_first;
    QString m_second;
    QColor m_color;
    // 0..2: 0 to 1 shows the first text fading out, 1 to 2 the second.
    double m_phase = 0.5;
    // Frames only while a text fades in or out; a text that holds wakes nothing.
    QTimer m_tick;
    QElapsedTimer m_clock;
    bool m_running = false;
};

} // namespace varnok::ui
