// The event websocket: sign-in by first message, status every interval, pushed events.

#include "server_fixture.h"

#include "fixtures/test_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QWebSocket>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
// A client that signs in with `first` and keeps what it hears.
struct Listener {
    // The handlers capture this object's address, so it must stay where it was created. QWebSocket
    // cannot be copied, which rules out copies of the listener too.
    QWebSocket socket;
    // Raw texts in order of arrival, kept unparsed because some tests look at the exact spelling
    // of numbers or expect broken JSON. Tests clear the list to look at later messages alone.
    QStringList messages;
    bool closed = false;
    // Meaningful only once closed is true. Until then it holds the normal code as a placeholder.
    QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;

    // Connects the handlers before opening, so no early signal is lost. The first message is
    // captured by value, because the connection is made after the constructor has returned and its
    // argument may be gone by then. Nothing arrives until the event loop runs, which is why the
    // tests wait after creating a listener.
    Listener(quint16 port, const QString &first)
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this](const QString &m) { messages << m; });
        QObject::connect(&socket, &QWebSocket::disconnected, [this] {
            closed = true;
            closeCode = socket.closeCode();
        });
        QObject::connect(&socket, &QWebSocket::connected, [this, first] { socket.sendTextMessage(first); });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }

    // Searches from the newest message back, so a repeated event gives its latest form. Other
    // messages, and texts that are not valid JSON, are passed over. An empty object means the
    // event has not come yet, which the tests use as their waiting condition.
    QJsonObject lastEvent(const QString &name) const
    {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            const QJsonObject o = QJsonDocument::fromJson(it->toUtf8()).object();
            if (o.value(QStringLiteral("event")).toString() == name)
                return o;
        }
        return {};
    }
};

// The form the server expects as the first message: name, colon, password, in plain text.
QString credentials(const ServerAccount &a)
{
    return a.username + QLatin1Char(':') + a.password;
}
} // namespace

// Tries several bad sign-ins, each on a new socket, and then a correct one.
TEST(EventSocket, WrongFirstMessageClosesTheSocket)
{
    ServerFixture f;
    // In order: a wrong password, an unknown user, no colon, an empty name, and JSON in place of
    // the plain form.
    const QStringList wrong{QStringLiteral("demo:wrong"), QStringLiteral("nobody:pw-user-2"), QStringLiteral("demo"),
                            QStringLiteral(":pw:admin+1"), QStringLiteral("{\"username\": \"demo\"}")};
    for (const QString &first : wrong) {
        Listener l(f.config().wsPort, first);
        EXPECT_TRUE(waitUntil([&] { return l.closed; })) << first.toStdString();
        EXPECT_EQ(l.closeCode, QWebSocketProtocol::CloseCodePolicyViolated) << first.toStdString();
        // Nothing may be sent before the sign-in is accepted, so even one status message here is a
        // failure.
        EXPECT_TRUE(l.messages.isEmpty()) << first.toStdString();
    }
    // The password may hold ':'; only the first one separates.
    Listener right(f.config().wsPort, credentials(testAdmin));
    EXPECT_TRUE(waitUntil([&] { return !right.messages.isEmpty(); }));
    EXPECT_FALSE(right.closed);
}

// Checks the messages twice: parsed, for the types of the fields, and as raw text, for how the
// numbers are written.
TEST(EventSocket, StatusMessagesCarryRealNumbers)
{
    ServerFixture f;
    Listener l(f.config().wsPort, credentials(testUser));
    ASSERT_TRUE(waitUntil([&] { return l.messages.size() >= 3; }));
    // Needs digits on both sides of the point: "12.0" and "-3.5" match, "12" and "1e5" do not.
    const QRegularExpression real(QStringLiteral("^-?\\d+\\.\\d+$"));
    for (const QString &text : l.messages) {
        const QJsonObject status = QJsonDocument::fromJson(text.toUtf8()).object();
        ASSERT_TRUE(status.value(QStringLiteral("cpu_load")).isDouble()) << text.toStdString();
        const QJsonArray temps = status.value(QStringLiteral("cpu_temp")).toArray();
        ASSERT_GE(temps.size(), 1);
        const QJsonArray traffic = status.value(QStringLiteral("traffic")).toArray();
        ASSERT_EQ(traffic.size(), 2);
        // The two traffic values are texts, unlike the load and temperature numbers.
        EXPECT_TRUE(traffic[0].isString() && traffic[1].isString());
        // On the wire each number has its fraction: 12.0, never 12.
        const QRegularExpression numbers(QStringLiteral("\"(cpu_load|mem_load)\": ([^,}]+)"));
        // This works on the raw text because parsing would hide the difference: 12 and 12.0 become
        // the same double.
        for (auto it = numbers.globalMatch(text); it.hasNext();)
            EXPECT_TRUE(real.match(it.next().captured(2)).hasMatch()) << text.toStdString();
        // Cuts out what lies between the opening bracket of cpu_temp and the next closing one.
        // From [45.0, 47.5] it gets "45.0, 47.5", which is then split. The key, the colon and the
        // single spaces must match the server's output exactly.
        const QString tempText = text.section(QStringLiteral("\"cpu_temp\": ["), 1).section(QLatin1Char(']'), 0, 0);
        for (const QString &t : tempText.split(QStringLiteral(", ")))
            EXPECT_TRUE(real.match(t).hasMatch()) << text.toStdString();
    }
}

// Plugs in a stick through the control requests, follows the event and the folder it brings, and
// pulls the stick out again.
TEST(EventSocket, UsbStickEventsAndTheirFolder)
{
    ServerFixture f;
    Listener l(f.config().wsPort, credentials(testAdmin));
    ASSERT_TRUE(waitUntil([&] { return !l.messages.isEmpty(); }));
    const QString dbusPath = QStringLiteral("/org/freedesktop/UDisks2/block_devices/sdc1");
    // The key is spelled "lable" both in this request and in the event checked below, so the
    // spelling must be kept as it is.
    const HttpResponse mounted = f.control("POST", QStringLiteral("/ws/usb-mounted"),
                                           QJsonObject{{"dbus_path", dbusPath}, {"lable", "HOLIDAY"}});
    ASSERT_EQ(mounted.status, 200);
    // The number of sockets reached. Waiting for a first message beforehand makes sure the
    // listener is signed in and counted.
    EXPECT_EQ(mounted.json().object().value(QStringLiteral("delivered")).toInt(), 1);
    ASSERT_TRUE(waitUntil([&] { return !l.lastEvent(QStringLiteral("usb_stick_mounted")).isEmpty(); }));
    const QJsonObject event = l.lastEvent(QStringLiteral("usb_stick_mounted"));
    EXPECT_EQ(event.value(QStringLiteral("dbus_path")).toString(), dbusPath);
    // An event is a message of its own and not a status message with extra fields.
    EXPECT_FALSE(event.contains(QStringLiteral("cpu_load")));
    const QJsonObject disk = event.value(QStringLiteral("disk_info")).toObject();
    EXPECT_EQ(disk.value(QStringLiteral("lable")).toString(), QStringLiteral("HOLIDAY"));
    // The folder takes its name from the stick's label, and the listing below depends on this
    // path.
    EXPECT_EQ(disk.value(QStringLiteral("fs_path")).toString(), QStringLiteral("/media/HOLIDAY"));
    // The stick's files can be browsed like any folder.
    const QJsonArray photos = f.post(QStringLiteral("/dir/"), QJsonObject{{"path", "/media/HOLIDAY/DCIM/100MEDIA"}}).json().array();
    EXPECT_EQ(photos.size(), 2);

    EXPECT_EQ(f.control("POST", QStringLiteral("/ws/usb-removed"), QJsonObject{{"dbus_path", dbusPath}}).status, 200);
    ASSERT_TRUE(waitUntil([&] { return !l.lastEvent(QStringLiteral("usb_stick_removed")).isEmpty(); }));
    EXPECT_EQ(l.lastEvent(QStringLiteral("usb_stick_removed")).value(QStringLiteral("dbus_path")).toString(), dbusPath);
    // Removing the stick takes its folder off the disk as well and does not just announce it.
    EXPECT_FALSE(QFileInfo::exists(f.local(QStringLiteral("/media/HOLIDAY"))));

    // Any other event goes out as given.
    EXPECT_EQ(f.control("POST", QStringLiteral("/ws/push"), QJsonObject{{"event", "disk_full"}, {"free", 12}}).status, 200);
    EXPECT_TRUE(waitUntil([&] { return !l.lastEvent(QStringLiteral("disk_full")).isEmpty(); }));
    // Without an "event" key there is nothing to send it as, so the request is refused.
    EXPECT_EQ(f.control("POST", QStringLiteral("/ws/push"), QJsonObject{{"no_event", 1}}).status, 400);
}

// Switches on one fault after another over the same connection, turning off the previous one by
// name each time.
TEST(EventSocket, Faults)
{
    ServerFixture f;
    Listener l(f.config().wsPort, credentials(testAdmin));
    ASSERT_TRUE(waitUntil([&] { return !l.messages.isEmpty(); }));

    ASSERT_EQ(f.control("POST", QStringLiteral("/ws/faults"), QJsonObject{{"integerNumbers", true}}).status, 200);
    l.messages.clear();
    // Two messages are awaited and the last is examined, because the first could still have been
    // on its way when the fault was set.
    ASSERT_TRUE(waitUntil([&] { return l.messages.size() >= 2; }));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\"cpu_load\": \\d+,")).match(l.messages.last()).hasMatch()) << l.messages.last().toStdString();

    ASSERT_EQ(f.control("POST", QStringLiteral("/ws/faults"), QJsonObject{{"integerNumbers", false}, {"malformed", true}}).status, 200);
    l.messages.clear();
    ASSERT_TRUE(waitUntil([&] { return l.messages.size() >= 2; }));
    QJsonParseError error;
    QJsonDocument::fromJson(l.messages.last().toUtf8(), &error);
    // Any parse error will do; the test does not depend on how the message is broken.
    EXPECT_NE(error.error, QJsonParseError::NoError);

    ASSERT_EQ(f.control("POST", QStringLiteral("/ws/faults"), QJsonObject{{"malformed", false}, {"silent", true}}).status, 200);
    // Gives messages already under way time to arrive, so that they can be cleared before the
    // silence is measured.
    spinFor(std::chrono::milliseconds(150));
    l.messages.clear();
    spinFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(l.messages.isEmpty());
    ASSERT_EQ(f.control("DELETE", QStringLiteral("/ws/faults")).status, 200);
    // Messages resume on the same socket, which shows that the silence had not closed it.
    EXPECT_TRUE(waitUntil([&] { return !l.messages.isEmpty(); }));

    // The answer tells how many sockets were closed, here the single listener.
    EXPECT_EQ(f.control("POST", QStringLiteral("/ws/close")).json().object().value(QStringLiteral("closed")).toInt(), 1);
    EXPECT_TRUE(waitUntil([&] { return l.closed; }));
}

// Stopping the server must end the open connection and keep a new one from getting any message.
TEST(EventSocket, StoppedServerClosesItsSockets)
{
    ServerFixture f;
    Listener l(f.config().wsPort, credentials(testAdmin));
    ASSERT_TRUE(waitUntil([&] { return !l.messages.isEmpty(); }));
    EXPECT_EQ(f.control("POST", QStringLiteral("/stop")).status, 200);
    EXPECT_TRUE(waitUntil([&] { return l.closed; }));
    Listener again(f.config().wsPort, credentials(testAdmin));
    // A refused connection may show up as a close or as a socket error, so either one ends the
    // wait. UnknownSocketError is treated here as the value of a socket that has had no error yet.
    EXPECT_TRUE(waitUntil([&] { return again.closed || again.socket.error() != QAbstractSocket::UnknownSocketError; }));
    EXPECT_TRUE(again.messages.isEmpty());
}
