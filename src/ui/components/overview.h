#pragma once

#include <QWidget>

namespace varnok::ui {

class DeviceListView;

// The first tab of the home page: the server dashboard.
class Overview : public QWidget {
    Q_OBJECT
public:
    explicit Overview(QWidget *parent = nullptr);
    DeviceListView *deviceList() const { return m_devices; }

private:
    DeviceListView *m_devices;
};

} // namespace varnok::ui
