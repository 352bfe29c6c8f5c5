#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace varnok {

class Server;

// The "details" of a backend "server_profile" row. Read in full before any of
// it is applied, so that a row with a bad field changes nothing.
struct ServerProfileDetails {
    std::optional<QString> cpuInfo;
    std::optional<QString> ramCapacity;
    double upTime = 0;
    double totalUpTime = 0;
    QString wlan0Counterpart;
    std::optional<QString> name;
    std::optional<QString> bleMAC;
    qint64 storageCapacity = 0;
    qint64 storageUsed = 0;
    QString wlan0CidrV4, wlan0CidrV6, eth0CidrV4, eth0CidrV6, eth1CidrV4, eth1CidrV6;
    bool tsRunning = false;
    std::optional<QString> tsNamespace;
    std::optional<QString> tsIp4;
    std::optional<QString> tsIp6;
    std::optional<QString> autoBoot;
    std::optional<QString> autoDown;

    // `details` is the JSON text of the row (an object is taken as well).
    // Throws FormatError for a required field that is absent or unreadable.
    static ServerProfileDetails parse(const QJsonValue &details);
    // Sets the server's properties; its backend id is left alone.
    void applyTo(Server &server) const;
};

} // namespace varnok
