/*
 * Declares a clickable chip that paints itself from an icon name, a label and two colours, which
 * can be changed later.
 */
#pragma once

#include <QAbstractButton>
#include <QColor>

namespace varnok::ui {

// A pill-shaped button with an icon and a label.
class ChipButton : public QAbstractButton {
    Q_OBJECT
public:
    ChipButton(const QString &iconName, const QString &text, const QColor &background, const QColor &foreground,
               QWidget *parent = nullptr);
    // An empty name shows the label alone.
    void setIconName(const QString &iconName);
    void setColors(const QColor &background, const QColor &foreground);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_iconName;
    QColor m_background;
    // Colours the label and the icon alike.
    QColor m_foreground;
};

} // namespace varnok::ui
