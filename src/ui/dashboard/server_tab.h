#pragma once

#include <QAbstractButton>

namespace varnok::ui {

// One tab of the server row: the server's name on white, opaque for the
// current page and transparent for the others.
class ServerTab : public QAbstractButton {
    Q_OBJECT
public:
    explicit ServerTab(const QString &name, QWidget *parent = nullptr);
    void setCurrent(bool current);
    bool isCurrent() const { return m_current; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_current = false;
};

} // namespace varnok::ui
