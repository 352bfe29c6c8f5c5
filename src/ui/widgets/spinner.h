#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QWidget>

class QTimer;

namespace varnok::ui {

// A small turning arc: work in progress without a known end.
class Spinner : public QWidget {
    Q_OBJECT
public:
    Spinner(int size, const QColor &color, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {m_size, m_size}; }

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
