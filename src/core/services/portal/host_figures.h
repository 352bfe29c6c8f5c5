#pragma once

#include "utilities/timestamp.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace varnok {

// What a server's portal last said about the machine: its figures, its USB
// sticks and when it was last heard. Never stored; kept by the server's
// portal session and gone with it.
struct HostFigures {
    // The last host status read and the last websocket message.
    std::optional<Timestamp> hostUpdatedAt;
    std::optional<Timestamp> wsUpdatedAt;
    double cpuLoad = 0;
    double cpuTemp = 0;
    double memLoad = 0;
    QString trafficDown = QStringLiteral("0");
    QString trafficUp = QStringLiteral("0");
    QList<QVariantMap> usbSticks;
};

} // namespace varnok
