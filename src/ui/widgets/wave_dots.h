#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QTimer;

namespace varnok::ui {

// A loading animation: a row of dots rising and falling one after the other.
class WaveDots : public QWidget {
    Q_OBJECT
public:
    WaveDots(int size, const QColor &color, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size / 2}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_size;
    QColor m_color;
    QTimer *m_timer;
    QElapsedTimer m_clock;
};

} // namespace varnok::ui
