#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace varnok {

class Server;

// A portal's "/host/" answer. Read in full before any of it is applied, so
// that an answer with a bad required field changes nothing.
struct HostStatus {
    std::optional<QString> name;
    double upTime = 0;
    double totalUpTime = 0;
    std::optional<qint64> storageCapacity; // none when the text is not a number
    std::optional<qint64> storageUsed;
    std::optional<QString> wlan0CidrV4;
    std::optional<QString> wlan0CidrV6;
    std::optional<QString> tsIp4;
    std::optional<QString> tsIp6;
    std::optional<QString> tsNamespace;
    std::optional<QString> autoBoot;
    std::optional<QString> autoDown;
    std::optional<QString> bluetoothCounterpart;

    // Throws FormatError for a required field that is absent or unreadable.
    static HostStatus parse(const QJsonObject &answer);
    void applyTo(Server &server) const;
};

} // namespace varnok
