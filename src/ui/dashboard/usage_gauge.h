#pragma once

#include <QWidget>

class QVariantAnimation;

namespace varnok::ui {

// A gauge from 0 to 100: a 270° arc on a light grey track, filled with a
// green-to-amber gradient, and two centred lines (a label and the rounded
// value with "%"). A new value glides to its place, so figures that arrive
// every second move smoothly instead of jumping.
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
    // "CPU\n13%"
    QString centreText() const;
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_diameter;
    QString m_label;
    double m_target = 0;
    double m_shown = 0;
    QVariantAnimation *m_glide;
};

} // namespace varnok::ui
