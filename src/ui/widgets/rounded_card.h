#pragma once

#include <QColor>
#include <QWidget>

namespace varnok::ui {

// A plain surface with rounded corners and a soft shadow-like edge.
class RoundedCard : public QWidget {
    Q_OBJECT
public:
    explicit RoundedCard(int radius, const QColor &color = Qt::white, QWidget *parent = nullptr);
    // A white dialog surface, 320 to 560 wide, with a faint edge.
    static RoundedCard *dialog(int radius, const QString &objectName, int minimumWidth);
    void setColor(const QColor &color);
    void setBorder(const QColor &color) { m_border = color; update(); }
    int radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_radius;
    QColor m_color;
    QColor m_border = Qt::transparent;
};

} // namespace varnok::ui
