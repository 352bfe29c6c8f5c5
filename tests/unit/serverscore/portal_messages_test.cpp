// What the portals and the backend send, read by the type rules: a message
// or answer that breaks one is refused whole.

#include "models/db_server_manager.h"
#include "services/server_texts.h"
#include "services/local_db/server.h"
#include "services/portal/host_status.h"
#include "services/portal/json_reader.h"
#include "services/portal/server_profile_details.h"
#include "services/portal/ws_message.h"
#include "utilities/errors.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Integers are marked while parsing because QJsonValue calls both 12 and 12.0 a double, and the
// type rules must tell them apart.
WsMessage message(const char *text)
{
    return WsMessage::fromJson(JsonReader::parse(QString::fromUtf8(text), JsonReader::Integers::marked));
}

// Plain Qt parsing without marks, for the answers that carry their figures as strings. Text that
// isn't an object gives an empty one instead of an error.
QJsonObject object(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// A valid answer that the tests copy and then break one field at a time. The figures are strings,
// and lan_info is JSON inside a string, so it has to be parsed a second time.
const char *const hostAnswer = R"({"hostname": "box", "uptime": "120.5", "total_uptime": "9000", "disk_total": "1000",
    "disk_used": "400", "lan_info": "{\"wlan0_v4\": \"192.168.1.5/24\", \"tailscale0_v4\": \"100.64.0.7\"}",
    "ts_namespace": "ns", "auto_boot": null, "bluetooth_connected": "[\"41:42\", \"Speaker\"]"})";

// wlan holds three parts split by colons, of which the last is the network's name. ts_is_running
// is the text "True", not a JSON boolean.
const char *const profileDetails = R"({"cpu_info": "ARM", "mem_info": "4GB", "uptime": "86400.52", "wlan": "wlan0:connected:HomeNet",
    "hostname": "box", "ble_mac": "02:56:41:00:00:11", "disk_total": "1000", "disk_used": "400",
    "lan_info": "{\"eth0_v4\": \"192.168.3.7/24\"}", "ts_is_running": "True", "ts_ip4": "100.64.0.7"})";

} // namespace

TEST(WsMessages, StatusFiguresAndTheirDefaults)
{
    // Of several temperatures the first one counts, here 48.0. The traffic pair is download first,
    // then upload.
    const WsMessage full = message(R"({"cpu_load": 12.5, "cpu_temp": [48.0, 40.5], "mem_load": 33.0, "traffic": ["1.2 MB/s", "80 KB/s"]})");
    EXPECT_EQ(full.kind, WsMessage::Kind::status);
    EXPECT_DOUBLE_EQ(full.cpuLoad, 12.5);
    EXPECT_DOUBLE_EQ(full.cpuTemp, 48.0);
    EXPECT_DOUBLE_EQ(full.memLoad, 33.0);
    EXPECT_EQ(full.trafficDown, QStringLiteral("1.2 MB/s"));
    EXPECT_EQ(full.trafficUp, QStringLiteral("80 KB/s"));

    // Written as reals, whole numbers count: 12.0 is the portals' form.
    EXPECT_DOUBLE_EQ(message(R"({"cpu_load": 12.0, "mem_load": 0.0})").cpuLoad, 12.0);

    // An exponent makes a number real even without a decimal point, so 1e1 passes where 12 would
    // not. Missing figures become 0, and missing traffic becomes the text "0".
    const WsMessage bare = message(R"({"cpu_load": 1e1})");
    EXPECT_DOUBLE_EQ(bare.cpuLoad, 10.0);
    EXPECT_EQ(bare.cpuTemp, 0.0);
    EXPECT_EQ(bare.memLoad, 0.0);
    EXPECT_EQ(bare.trafficDown, QStringLiteral("0"));
    EXPECT_EQ(bare.trafficUp, QStringLiteral("0"));
}

TEST(WsMessages, EventsKeepTheWholeMessage)
{
    const WsMessage mounted = message(R"({"event": "usb_stick_mounted", "dbus_path": "/sdb1", "disk_info": {"lable": "USB", "size": 1024}})");
    // message() marks integers, yet the size comes back as a plain 1024: the marks must be gone
    // before body is handed out.
    EXPECT_EQ(mounted.body.value(QStringLiteral("disk_info")).toObject().value(QStringLiteral("size")), QJsonValue(1024));
    EXPECT_TRUE(mounted.isUsbMounted());
    EXPECT_EQ(mounted.body.value(QStringLiteral("disk_info")).toObject().value(QStringLiteral("lable")).toString(), QStringLiteral("USB"));
    EXPECT_TRUE(message(R"({"event": "usb_stick_removed", "dbus_path": "/sdb1"})").isUsbRemoved());
    const WsMessage other = message(R"({"event": "fan_changed"})");
    EXPECT_FALSE(other.isUsbMounted() || other.isUsbRemoved());
    // A cpu_load of null doesn't make the message a status.
    EXPECT_FALSE(message(R"({"cpu_load": null, "event": "usb_stick_mounted"})").kind == WsMessage::Kind::status);
}

TEST(WsMessages, TypeRulesRefuseTheMessage)
{
    // The second temperature is checked although only the first is used, so [48.0, 40] is refused.
    // A field may be missing, but if it is there it must be complete: an empty cpu_temp or a
    // single traffic entry is refused.
    const char *const broken[] = {
        R"({"cpu_load": 12})",                                  // an integer where a real is required
        R"({"cpu_load": 12.5, "cpu_temp": [48]})",
        R"({"cpu_load": 12.5, "cpu_temp": [48.0, 40]})",
        R"({"cpu_load": 12.5, "cpu_temp": []})",
        R"({"cpu_load": 12.5, "mem_load": "33.0"})",
        R"({"cpu_load": 12.5, "traffic": ["1 MB/s"]})",
        R"({"cpu_load": 12.5, "traffic": [1.0, 2.0]})",
        R"({"cpu_load": "12.5"})",
        R"(["usb_stick_mounted"])",                              // an event that is not an object
        R"("usb_stick_mounted")",
        R"(42.0)",
    };
    for (const char *text : broken)
        EXPECT_THROW(message(text), FormatError) << text;
}

TEST(WsMessages, TextDecoding)
{
    // A bare value is accepted as a whole text, and null is a valid value rather than a failure.
    EXPECT_TRUE(JsonReader::parse(QStringLiteral("null")).isNull());
    EXPECT_EQ(JsonReader::parse(QStringLiteral(" 7.5 ")).toDouble(), 7.5);
    for (const char *text : {"", "{\"cpu_load\": 12.5, \"cpu_te", "1, 2", "][", "{\"cpu_load\": 12-3}", "[012]", "[-]",
                             // a number where a key belongs (the marks once turned it into a text key)
                             "{\"cpu_load\": 248, 4: [48, 41]}", "{7 :1}"}) {
        EXPECT_THROW(JsonReader::parse(QString::fromUtf8(text)), FormatError) << text;
        // Marking must not turn broken text into valid text, so both modes have to refuse the same
        // inputs.
        EXPECT_THROW(JsonReader::parse(QString::fromUtf8(text), JsonReader::Integers::marked), FormatError) << text;
    }
    // Marked integers survive strings that look like numbers and come back whole.
    const QJsonValue marked = JsonReader::parse(QStringLiteral(R"({"n": -12, "s": "7 \" 8", "l": [0, 1.0, 2e3], "big": 12345678901234})"),
                                                JsonReader::Integers::marked);
    // The marked -12 is refused as a real, while 1.0 from the same text is accepted.
    EXPECT_THROW(JsonReader::real(marked[QStringLiteral("n")], QStringLiteral("n")), FormatError);
    EXPECT_EQ(JsonReader::real(marked[QStringLiteral("l")][1], QStringLiteral("l")), 1.0);
    // Qt's own parse of the same text is the measure, so strings, nesting and numbers must all
    // come back alike. The big integer lies below 2^53, so a double holds it exactly.
    const QJsonObject back = JsonReader::unmarked(marked).toObject();
    EXPECT_EQ(back, QJsonDocument::fromJson(R"({"n": -12, "s": "7 \" 8", "l": [0, 1.0, 2e3], "big": 12345678901234})").object());
    EXPECT_TRUE(back[QStringLiteral("n")].isDouble());
}

TEST(HostAnswers, FieldsAndTheirRules)
{
    // Two fields are filled beforehand to show what applyTo does with old values: autoBoot is
    // cleared by the null in the answer, while eth0CidrV4 stays.
    Server s;
    s.eth0CidrV4 = QStringLiteral("192.168.3.7/24");
    s.autoBoot = QStringLiteral("07:00");
    HostStatus::parse(object(hostAnswer)).applyTo(s);
    EXPECT_EQ(s.name, QStringLiteral("box"));
    EXPECT_EQ(s.upTime, 120.5);
    EXPECT_EQ(s.totalUpTime, 9000.0);
    EXPECT_EQ(s.storageCapacity, 1000);
    EXPECT_EQ(s.storageUsed, 400);
    EXPECT_EQ(s.wlan0CidrV4, QStringLiteral("192.168.1.5/24"));
    // lan_info has no IPv6 entry for wlan0, so this field stays without a value.
    EXPECT_FALSE(s.wlan0CidrV6);
    EXPECT_EQ(s.tsIp4, QStringLiteral("100.64.0.7"));
    EXPECT_EQ(s.tsNamespace, QStringLiteral("ns"));
    EXPECT_FALSE(s.autoBoot);
    EXPECT_EQ(s.bluetoothCounterpart, QStringLiteral("[\"41:42\", \"Speaker\"]"));
    EXPECT_EQ(s.eth0CidrV4, QStringLiteral("192.168.3.7/24")); // wired addresses come from the profile only

    // Text that isn't a number leaves the capacity without a value. The type itself is strict, as
    // the list below shows: a JSON number in the same field is refused.
    QJsonObject notANumber = object(hostAnswer);
    notANumber.insert(QStringLiteral("disk_total"), QStringLiteral("n/a"));
    EXPECT_FALSE(HostStatus::parse(notANumber).storageCapacity);

    // An undefined value stands for a missing key, while null is inserted as null. So uptime is
    // refused both when it is absent and when its text isn't a number.
    const QList<QPair<QString, QJsonValue>> refused{
        {QStringLiteral("uptime"), QJsonValue(QJsonValue::Undefined)},
        {QStringLiteral("uptime"), QStringLiteral("soon")},
        {QStringLiteral("total_uptime"), 9000.0},
        {QStringLiteral("disk_total"), 1000.0},
        {QStringLiteral("disk_used"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("lan_info"), QStringLiteral("{not json")},
        {QStringLiteral("hostname"), 5.0},
    };
    for (const auto &[key, value] : refused) {
        // Starts from the valid answer each time, so the one changed field must be the cause of
        // the exception.
        QJsonObject answer = object(hostAnswer);
        if (value.isUndefined())
            answer.remove(key);
        else
            answer.insert(key, value);
        EXPECT_THROW(HostStatus::parse(answer), FormatError) << key.toStdString();
    }
}

TEST(ServerProfiles, DetailsAndTheirRules)
{
    Server s;
    // Set beforehand to show that applyTo updates an existing Server and leaves alone what the
    // details don't carry.
    s.supabaseId = QStringLiteral("kept");
    const QJsonObject details = object(profileDetails);
    // parse takes the JSON text, as here, or a ready object, as in the checks below.
    ServerProfileDetails::parse(QString::fromUtf8(QJsonDocument(details).toJson())).applyTo(s);
    EXPECT_EQ(s.supabaseId, QStringLiteral("kept"));
    EXPECT_EQ(s.cpuInfo, QStringLiteral("ARM"));
    EXPECT_EQ(s.ramCapacity, QStringLiteral("4GB"));
    EXPECT_EQ(s.upTime, 86400.52);
    // The details have no total uptime. That gives 0.0 and no exception, whereas a missing uptime
    // is refused below.
    EXPECT_EQ(s.totalUpTime, 0.0);
    EXPECT_EQ(s.wlan0Counterpart, QStringLiteral("HomeNet"));
    EXPECT_EQ(s.bleMAC, QStringLiteral("02:56:41:00:00:11"));
    EXPECT_EQ(s.eth0CidrV4, QStringLiteral("192.168.3.7/24"));
    EXPECT_EQ(s.eth1CidrV4, QString()); // empty text when absent
    EXPECT_TRUE(s.tsRunning);
    EXPECT_EQ(s.tsIp4, QStringLiteral("100.64.0.7"));
    EXPECT_FALSE(s.tsNamespace);

    QJsonObject notRunning = details;
    // The comparison is case-sensitive: "true" counts as not running, and nothing is thrown.
    notRunning.insert(QStringLiteral("ts_is_running"), QStringLiteral("true"));
    EXPECT_FALSE(ServerProfileDetails::parse(notRunning).tsRunning);

    // The rules are stricter here than for the host answer: "n/a" as disk_total throws instead of
    // leaving the capacity empty. "12.5" is refused because disk_used must be a whole number, and
    // wlan because its third part is missing.
    const QList<QPair<QString, QJsonValue>> refused{
        {QStringLiteral("wlan"), QStringLiteral("wlan0:connected")},
        {QStringLiteral("uptime"), QJsonValue(QJsonValue::Undefined)},
        {QStringLiteral("disk_total"), QStringLiteral("n/a")},
        {QStringLiteral("disk_used"), QStringLiteral("12.5")},
        {QStringLiteral("lan_info"), QJsonValue(QJsonValue::Undefined)},
    };
    for (const auto &[key, value] : refused) {
        QJsonObject bad = details;
        if (value.isUndefined())
            bad.remove(key);
        else
            bad.insert(key, value);
        EXPECT_THROW(ServerProfileDetails::parse(bad), FormatError) << key.toStdString();
    }
    EXPECT_THROW(ServerProfileDetails::parse(QStringLiteral("not json")), FormatError);
}

TEST(ServerOrder, ByBackendIdThoseWithoutLast)
{
    auto make = [](std::optional<QString> id) {
        Server s;
        s.supabaseId = std::move(id);
        return s;
    };
    const Server a = make(QStringLiteral("a")), b = make(QStringLiteral("b")), none = make(std::nullopt);
    EXPECT_EQ(DbServerManager::serverComparator(a, b), -1);
    EXPECT_EQ(DbServerManager::serverComparator(b, a), 1);
    EXPECT_EQ(DbServerManager::serverComparator(a, a), 0);
    // A server without an id on the left gives 1 whatever stands on the right, so two such servers
    // also give 1 and not 0. With the id missing only on the right the result is -1, which puts
    // these servers last.
    EXPECT_EQ(DbServerManager::serverComparator(none, a), 1);
    EXPECT_EQ(DbServerManager::serverComparator(a, none), -1);
    EXPECT_EQ(DbServerManager::serverComparator(none, none), 1);
}

TEST(ServerTexts, StatesAndElapsedTime)
{
    // The states are printed with lan before wan although they are given the other way round, so
    // the text doesn't depend on the order they were listed in.
    EXPECT_EQ(statesText({ServerState::wan, ServerState::lan}), QStringLiteral("{ServerState.lan, ServerState.wan}"));
    EXPECT_EQ(statesText({}), QStringLiteral("{}"));
    // 7,012,345 µs is 7 s and 12,345 µs, and the fraction is padded to six digits. Below, 3,725 s
    // is one hour, two minutes and five seconds; minutes and seconds get two digits, hours are not
    // padded.
    EXPECT_EQ(elapsedText(std::chrono::microseconds(7'012'345)), QStringLiteral("0:00:07.012345"));
    EXPECT_EQ(elapsedText(std::chrono::microseconds(3'725'000'001LL)), QStringLiteral("1:02:05.000001"));
}
