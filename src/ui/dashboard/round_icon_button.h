#pragma once

#include <QAbstractButton>
#include <QColor>

namespace varnok::ui {

// A round button with one icon (restart, power); greyed out when disabled.
class RoundIconButton : public QAbstractButton {
    Q_OBJECT
public:
    RoundIconButton(const QString &iconName, const QColor &color, int diameter, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_diameter, m_diameter}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_iconName;
    QColor m_color;
    int m_diameter;
};

} // namespace varnok::ui
