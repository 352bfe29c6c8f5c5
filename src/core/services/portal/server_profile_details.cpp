/*
 * Turns the "details" of a profile row into a value object and later copies it onto a server
 * record. Parsing reads fields one by one into a local result and throws on the first bad required
 * field, so a half-read row never leaves parse(). applyTo() is a separate step made of plain
 * assignments, which is why callers must parse first and touch the record only once that has
 * succeeded.
 */
#include "services/portal/server_profile_details.h"

#include "services/local_db/server.h"
#include "services/portal/json_reader.h"
#include "utilities/errors.h"

#include <QJsonObject>

namespace varnok {

using namespace JsonReader;

namespace {

// An interface address with its prefix length; empty text when absent.
QString cidr(const QJsonObject &lan, const QString &key)
{
    // Absent becomes empty text here, and the LAN probe skips empty candidates, so an interface
    // without an address costs no request.
    return textOrNone(lan, key).value_or(QString());
}

} // namespace

ServerProfileDetails ServerProfileDetails::parse(const QJsonValue &details)
{
    const QJsonObject d = objectFromText(details, QStringLiteral("\"details\""));
    ServerProfileDetails p;
    p.cpuInfo = textOrNone(d, QStringLiteral("cpu_info"));
    p.ramCapacity = textOrNone(d, QStringLiteral("mem_info"));
    p.upTime = realFromText(d, QStringLiteral("uptime"));
    const QJsonValue total = d.value(QStringLiteral("total_uptime"));
    // Unlike "uptime", this field may be missing or null and then counts as 0.0; a value that is
    // present still has to be readable.
    p.totalUpTime = total.isUndefined() || total.isNull() ? 0.0 : realFromText(d, QStringLiteral("total_uptime"));
    const QStringList wlan = requiredText(d, QStringLiteral("wlan")).split(QLatin1Char(':'));
    // Three parts are the minimum because the third is read below: "a:b" throws, "a:b:c" gives
    // "c", and "a:b:c:d" also gives "c" since further parts are ignored.
    if (wlan.size() < 3)
        throw FormatError(QStringLiteral("\"wlan\" must have three parts separated by \":\""));
    p.wlan0Counterpart = wlan[2];
    p.name = textOrNone(d, QStringLiteral("hostname"));
    p.bleMAC = textOrNone(d, QStringLiteral("ble_mac"));
    p.storageCapacity = integerFromText(d, QStringLiteral("disk_total"));
    p.storageUsed = integerFromText(d, QStringLiteral("disk_used"));
    // The addresses sit in a nested object that is read the same way as the outer one, from JSON
    // text or an object.
    const QJsonObject lan = objectFromText(d.value(QStringLiteral("lan_info")), QStringLiteral("\"lan_info\""));
    p.wlan0CidrV4 = cidr(lan, QStringLiteral("wlan0_v4"));
    p.wlan0CidrV6 = cidr(lan, QStringLiteral("wlan0_v6"));
    p.eth0CidrV4 = cidr(lan, QStringLiteral("eth0_v4"));
    p.eth0CidrV6 = cidr(lan, QStringLiteral("eth0_v6"));
    p.eth1CidrV4 = cidr(lan, QStringLiteral("eth1_v4"));
    p.eth1CidrV6 = cidr(lan, QStringLiteral("eth1_v6"));
    // Compares with the exact text "True": a JSON true, "true" or a missing field all give false,
    // without an error.
    p.tsRunning = d.value(QStringLiteral("ts_is_running")) == QJsonValue(QStringLiteral("True"));
    p.tsNamespace = textOrNone(d, QStringLiteral("ts_namespace"));
    p.tsIp4 = textOrNone(d, QStringLiteral("ts_ip4"));
    p.tsIp6 = textOrNone(d, QStringLiteral("ts_ip6"));
    p.autoBoot = textOrNone(d, QStringLiteral("auto_boot"));
    p.autoDown = textOrNone(d, QStringLiteral("auto_down"));
    return p;
}

// Optional fields are assigned even when they hold nothing, so a row without "hostname" clears the
// name the record had before.
void ServerProfileDetails::applyTo(Server &s) const
{
    s.cpuInfo = cpuInfo;
    s.ramCapacity = ramCapacity;
    s.upTime = upTime;
    s.totalUpTime = totalUpTime;
    s.wlan0Counterpart = wlan0Counterpart;
    s.name = name;
    s.bleMAC = bleMAC;
    s.storageCapacity = storageCapacity;
    s.storageUsed = storageUsed;
    s.wlan0CidrV4 = wlan0CidrV4;
    s.wlan0CidrV6 = wlan0CidrV6;
    s.eth0CidrV4 = eth0CidrV4;
    s.eth0CidrV6 = eth0CidrV6;
    s.eth1CidrV4 = eth1CidrV4;
    s.eth1CidrV6 = eth1CidrV6;
    s.tsRunning = tsRunning;
    s.tsNamespace = tsNamespace;
    s.tsIp4 = tsIp4;
    s.tsIp6 = tsIp6;
    s.autoBoot = autoBoot;
    s.autoDown = autoDown;
}

} // namespace varnok
