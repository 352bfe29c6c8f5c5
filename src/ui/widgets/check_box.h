#pragma once

#include <QAbstractButton>

namespace varnok::ui {

// A check box drawn filled in black (checked) or outlined in black (clear), with its label.
class CheckBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit CheckBox(const QString &text = {}, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    void setColor(const QColor &color) { m_color = color; update(); }
    void setRound(bool round) { m_round = round; update(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color = Qt::black;
    bool m_round = false;
};

} // namespace varnok::ui
