#pragma once

#include <QColor>
#include <QWidget>

namespace varnok::ui {

// A small pill with an icon that shows a link's state (cable, Wi-Fi,
// Bluetooth): blue while the server is heard from, grey otherwise. It takes
// no clicks.
class StatusChip : public QWidget {
    Q_OBJECT
public:
    explicit StatusChip(const QString &iconName, QWidget *parent = nullptr);

    void setIconName(const QString &iconName);
    void setActive(bool active);
    bool isActive() const { return m_active; }
    QString iconName() const { return m_iconName; }
    QSize sizeHint() const override { return {46, 28}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_iconName;
    bool m_active = true;
};

} // namespace varnok::ui
