/*
 * Builds a page that holds one device list view, filling it edge to edge and owned through the
 * widget tree.
 */
#include "components/overview.h"

#include "dashboard/device_list_view.h"

#include <QVBoxLayout>

namespace varnok::ui {

Overview::Overview(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("overview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_devices = new DeviceListView;
    layout->addWidget(m_devices);
}

} // namespace varnok::ui
