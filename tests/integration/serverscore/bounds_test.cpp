// What one portal can make this client do is bounded: hung endpoints, floods of
// messages and refused tokens cost a little and pass.

#include "chain_fixture.h"

#include "globals.h"
#include "home_server.h"
#include "models/db_server_manager.h"
#include "services/local_db/server.h"

#include <QJsonArray>
#include <QJsonObject>
#include "fixtures/test_namespaces.h"
#include "services/portal/host_figures.h"

namespace {

const QString home = QStringLiteral("/__control/servers/varnok-home");

// Counts the log entries whose host equals the given one exactly, port included. Each comparison
// adds 0 or 1.
int requestsTo(const QJsonArray &log, const QString &host)
{
    int n = 0;
    for (const QJsonValue &r : log)
        n += r.toObject().value(QStringLiteral("host")).toString() == host;
    return n;
}

TEST_F(ChainTest, AHungEndpointDoesNotStopTheHostReads)
{
    // The media call hangs for ever; the host status must still come every read.
    const QJsonObject hang{{"prefix", "/gnome/kodi-live"}, {"delayMs", 600000}, {"count", -1}};
    // The fault is in place before the chain starts, so the first media call already meets it.
    ASSERT_EQ(control("POST", home + QStringLiteral("/faults"), hang).status, 201);
    runChain();
    const auto s = server(0);
    // Waiting for a first host read also makes it valid to dereference hostUpdatedAt in the loop.
    ASSERT_TRUE(waitUntil([&] { return heard(s).hostUpdatedAt.has_value(); }, std::chrono::seconds(10)));
    const QString portal = moved(demo::servers[0].portalHost) + QStringLiteral(":8000");
    for (int read = 0; read < 4; ++read) {
        // The time is copied, since heard() returns a reference to figures that go on changing.
        // Each of the four passes then needs a strictly later read.
        const auto last = *heard(s).hostUpdatedAt;
        ASSERT_TRUE(waitUntil([&] { return *heard(s).hostUpdatedAt > last; }, std::chrono::seconds(10))) << "read " << read;
    }
    // At most one media call was waiting at any time: one per portal time limit.
    const int asked = requestsTo(control("GET", QStringLiteral("/__control/requests?prefix=/gnome/kodi-live")).json().array(), portal);
    EXPECT_GE(asked, 1);
    EXPECT_LE(asked, 2);
}

// Two floods test two limits: 300 messages for one dbus_path must merge into one entry, and 300
// different paths must not grow the list past its cap.
TEST_F(ChainTest, AFloodOfUsbMessagesKeepsOneEntryPerStickAndABoundedList)
{
    runChain();
    const auto s = server(0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(control("POST", home + QStringLiteral("/ws/push"),
                          QJsonObject{{"event", "usb_stick_mounted"}, {"dbus_path", "/org/disks/sdb1"},
                                      {"disk_info", QJsonObject{{"lable", "KINGSTON"}, {"fs_path", "/media/KINGSTON"}}}})
                      .status,
                  200);
    ASSERT_TRUE(waitUntil([&] { return heard(s).wsUpdatedAt && !heard(s).usbSticks.isEmpty(); }, std::chrono::seconds(10)));
    // The wait above ends with the first stick heard, so this gives the rest of the flood time to
    // arrive before the count.
    spinFor(std::chrono::milliseconds(500));
    EXPECT_EQ(heard(s).usbSticks.size(), 1);

    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(control("POST", home + QStringLiteral("/ws/push"),
                          QJsonObject{{"event", "usb_stick_mounted"}, {"dbus_path", QStringLiteral("/org/disks/x%1").arg(i)}})
                      .status,
                  200);
    // Path x299 is the last one pushed, so seeing it at the end of the list means the flood has
    // been handled and the newest stick was kept. Only then does the size check mean anything.
    ASSERT_TRUE(waitUntil([&] { return heard(s).usbSticks.last().value(QStringLiteral("dbus_path")) == QStringLiteral("/org/disks/x299"); },
                          std::chrono::seconds(10)));
    // By now 301 different paths have been sent, counting sdb1 from the first flood.
    EXPECT_LE(heard(s).usbSticks.size(), 32);
}

TEST_F(ChainTest, AnAccountRowThisClientCannotReadIsSkippedAndTheOthersApply)
{
    // A newer backend's role for one more account on the home server.
    backendSql(QStringLiteral("INSERT INTO account(user_id, server_id, username, password, role) VALUES (?, ?, ?, ?, ?)"),
               {QString::fromLatin1(demo::userId), QString::fromLatin1(demo::servers[0].id), QStringLiteral("second"),
                QStringLiteral("second-pass"), QStringLiteral("superuser")});
    runChain();
    EXPECT_TRUE(waitForLog(QStringLiteral("err on an account row, skipped")));
    EXPECT_FALSE(logged(QStringLiteral("err on load acct from remote")));
    // The extra account is on a server that is already listed, so the count stays at three. That
    // server must still get its token through the account that can be read.
    EXPECT_EQ(manager().state().size(), 3);
    ASSERT_TRUE(server(0));
    EXPECT_TRUE(server(0)->portalHttpToken.has_value());
}

} // namespace
