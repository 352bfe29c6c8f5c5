#pragma once

#include <QPixmap>
#include <QWidget>

namespace varnok::ui {

// Paints a snapshot of a page scaled around one corner, over the live pages,
// while a page grows in or shrinks away.
class TransitionLayer : public QWidget {
    Q_OBJECT
public:
    explicit TransitionLayer(QWidget *parent);
    void setSnapshot(const QPixmap &pixmap, Qt::Corner anchor);
    void setScale(double scale);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_pixmap;
    Qt::Corner m_anchor = Qt::BottomRightCorner;
    double m_scale = 1.0;
};

} // namespace varnok::ui
