/*
 * Turns a decoded "/host/" answer into a HostStatus, then copies that onto a Server record.
 * Callers run parse first and applyTo on its result: a bad field throws inside parse, before the
 * record has been touched.
 */
#include "services/portal/host_status.h"

#include "services/local_db/server.h"
#include "services/portal/json_reader.h"

namespace varnok {

using namespace JsonReader;

HostStatus HostStatus::parse(const QJsonObject &a)
{
    HostStatus h;
    h.name = textOrNone(a, QStringLiteral("hostname"));
    h.upTime = realFromText(a, QStringLiteral("uptime"));
    h.totalUpTime = realFromText(a, QStringLiteral("total_uptime"));
    // A disk figure that is absent or not a text throws, while a text such as "n/a" gives none and
    // the parse goes on.
    h.storageCapacity = integerOrNoneFromText(a, QStringLiteral("disk_total"));
    h.storageUsed = integerOrNoneFromText(a, QStringLiteral("disk_used"));
    // The label carries its own quotes because objectFromText puts it into the message as it
    // stands. An absent "lan_info" throws, yet each address inside it may be missing.
    const QJsonObject lan = objectFromText(a.value(QStringLiteral("lan_info")), QStringLiteral("\"lan_info\""));
    h.wlan0CidrV4 = textOrNone(lan, QStringLiteral("wlan0_v4"));
    h.wlan0CidrV6 = textOrNone(lan, QStringLiteral("wlan0_v6"));
    h.tsIp4 = textOrNone(lan, QStringLiteral("tailscale0_v4"));
    h.tsIp6 = textOrNone(lan, QStringLiteral("tailscale0_v6"));
    h.tsNamespace = textOrNone(a, QStringLiteral("ts_namespace"));
    h.autoBoot = textOrNone(a, QStringLiteral("auto_boot"));
    h.autoDown = textOrNone(a, QStringLiteral("auto_down"));
    h.bluetoothCounterpart = textOrNone(a, QStringLiteral("bluetooth_connected"));
    return h;
}

// Overwrites without looking, so a field that came as none clears what the record held.
void HostStatus::applyTo(Server &s) const
{
    s.name = name;
    s.upTime = upTime;
    s.totalUpTime = totalUpTime;
    s.storageCapacity = storageCapacity;
    s.storageUsed = storageUsed;
    s.wlan0CidrV4 = wlan0CidrV4;
    s.wlan0CidrV6 = wlan0CidrV6;
    s.tsIp4 = tsIp4;
    s.tsIp6 = tsIp6;
    s.tsNamespace = tsNamespace;
    s.autoBoot = autoBoot;
    s.autoDown = autoDown;
    s.bluetoothCounterpart = bluetoothCounterpart;
}

} // namespace varnok
