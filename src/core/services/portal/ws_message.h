#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace varnok {

// One message of a portal's event websocket: a status message (it has a
// "cpu_load") or an event ("usb_stick_mounted", "usb_stick_removed", others).
struct WsMessage {
    enum class Kind { status, event };

    Kind kind = Kind::event;
    // Status figures, with the values an absent field gives.
    double cpuLoad = 0;
    double cpuTemp = 0;
    double memLoad = 0;
    QString trafficDown = QStringLiteral("0");
    QString trafficUp = QStringLiteral("0");
    // Events: the "event" text (empty when there is none) and the whole message.
    QString event;
    QJsonObject body;

    bool isUsbMounted() const { return kind == Kind::event && event == QLatin1String("usb_stick_mounted"); }
    bool isUsbRemoved() const { return kind == Kind::event && event == QLatin1String("usb_stick_removed"); }

    // `json` is a message other than null, decoded with its integers marked
    // (JsonReader::Integers::marked). Throws FormatError when it
    // breaks a type rule: not an object, an integer where a real is required,
    // a list too short, a traffic figure that is not a text.
    static WsMessage fromJson(const QJsonValue &json);
};

} // namespace varnok
