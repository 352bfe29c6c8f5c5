/*
 * Fills the tables and the object storage with a fixed set of linked rows inside one transaction.
 * Users are created first, and their ids are then reused in profiles, server accounts and
 * notifications; server rows take their identity from demo::servers and their hardware figures
 * from the local table. Rows are written as plain SQL without going through ColumnValue, so the
 * literals must already have the stored form. Links to the avatar and the downloads are built on
 * the base URL of the context, and the avatar object is stored under the same path that the
 * profiles point to.
 */
#include "backend/demo_seeder.h"

#include "assets/demo_images.h"
#include "backend/auth_service.h"
#include "backend/backend_store.h"
#include "backend/storage_service.h"
#include "demo_data.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace devstack {

namespace {

// Compact JSON as text, because the details and payload columns hold a serialized object.
QString text(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Replaces the whole path of the base URL and keeps its scheme, host and port, so a path prefix in
// the base would be lost.
QString at(const QUrl &base, const QString &path)
{
    QUrl u = base;
    u.setPath(path);
    return u.toString();
}

// Numbers are kept as text because they go into the details object as JSON strings, not as JSON
// numbers.
struct ServerFigures {
    const char *cpu;
    const char *memory;
    const char *uptime;
    const char *totalUptime;
    const char *wlan;
    const char *diskTotal;
    const char *diskUsed;
    const char *autoBoot;
    const char *autoDown;
};

// Figures of servers 1-3, in the order of demo::servers.
const ServerFigures figures[] = {
    {"ARM Cortex-A55 x4 @ 2.0GHz", "4GB", "86400.52", "31536000", "wlan0:connected:VarnokHome", "1000204886016", "312345678901",
     "07:30", "00:30"},
    {"ARM Cortex-A76 x4 @ 2.4GHz", "8GB", "360000.1", "63072000", "wlan0:disconnected:", "2000398934016", "1500000000000", "", ""},
    {"ARM Cortex-A53 x4 @ 1.5GHz", "2GB", "7200", "900000", "wlan0:connected:CabinNet", "500107862016", "123456789012", "08:00",
     "22:00"},
};

} // namespace

QString DemoSeeder::serverEmail(const QString &bleMac, const QString &mailDomain)
{
    QString local = bleMac;
    local.replace(QLatin1Char(':'), QLatin1Char('.'));
    return local.toLower() + QLatin1Char('@') + mailDomain;
}

void DemoSeeder::seed(BackendStore &store, AuthService &auth, StorageService &storage, const Context &context)
{
    // The writes below lie between this line and commit() at the end. An exception from any of
    // them leaves the function before the commit is reached.
    BackendStore::Transaction transaction(store);
    const QString demoId = QString::fromLatin1(demo::userId);
    const QString otherId = QString::fromLatin1(otherUserId);
    const QString defaultAvatar = at(context.baseUrl, QStringLiteral("/storage/v1/object/public/avatars/avatar_default.png"));

    // The ids are passed in and not generated, since the rows below refer to them. Fixed creation
    // times keep the seeded data the same from run to run.
    auth.createUser(demoId, QString::fromLatin1(demo::userEmail), context.demoPassword, QStringLiteral("2025-03-14T09:26:53.589793+00:00"));
    auth.createUser(otherId, QString::fromLatin1(otherUserEmail), QString::fromLatin1(otherUserPassword),
                    QStringLiteral("2025-04-02T16:05:11.204000+00:00"));

    // These times are bound as they stand, so they need six fraction digits and "+00:00". With
    // another width, comparing them as text would no longer follow time order.
    const QString profileSql = QStringLiteral("INSERT INTO profiles(id, updated_at, username, avatar_url) VALUES (?, ?, ?, ?)");
    store.execute(profileSql, {demoId, QStringLiteral("2025-03-14T09:30:00.000000+00:00"), QString::fromLatin1(demo::userName), defaultAvatar});
    store.execute(profileSql, {otherId, QStringLiteral("2025-04-02T16:06:00.000000+00:00"), QStringLiteral("other"), defaultAvatar});

    const QString accountSql =
        QStringLiteral("INSERT INTO account(created_at, user_id, server_id, username, password, role) VALUES (?, ?, ?, ?, ?, ?)");
    // Counts up once per server, so the accounts are dated 2025-03-15, 2025-03-16 and so on. The
    // day is inserted without padding, which works because it starts at two digits; it must also
    // stay within March.
    int day = 15;
    for (const auto &server : demo::servers) {
        store.execute(accountSql, {QStringLiteral("2025-03-%1T10:00:00.000000+00:00").arg(day++), demoId, QString::fromLatin1(server.id),
                                QString::fromLatin1(server.username), QString::fromLatin1(server.password), QString::fromLatin1(server.role)});
    }
    // The second user gets an account on the first server too, so that server has accounts of two
    // different users.
    store.execute(accountSql, {QStringLiteral("2025-04-03T08:00:00.000000+00:00"), otherId, QString::fromLatin1(demo::servers[0].id),
                            QStringLiteral("other"), QStringLiteral("other-pass-11"), QStringLiteral("user")});

    // The limit matches the three rows of figures. The fourth server has an account from the loop
    // above but gets no profile here; raising the limit needs another row in figures first.
    for (int i = 0; i < 3; ++i) {
        const auto &server = demo::servers[i];
        // Paired by position alone, so reordering demo::servers would give a server the figures of
        // another.
        const ServerFigures &f = figures[i];
        // The last two characters of the BLE MAC become the end of both IPv6 addresses. They have
        // to be hex digits, and must differ between servers for the addresses to differ: a MAC
        // ending in "2F" gives "fe80::56:41ff:fe00:2F/64".
        const QString suffix = QString::fromLatin1(server.bleMac).right(2);
        const QJsonObject lanInfo{{QStringLiteral("eth0_v4"), QString::fromLatin1(server.lanAddress)},
                                  {QStringLiteral("eth0_v6"), QStringLiteral("fe80::56:41ff:fe00:%1/64").arg(suffix)},
                                  {QStringLiteral("eth1_v4"), QString()},
                                  {QStringLiteral("eth1_v6"), QString()},
                                  {QStringLiteral("wlan0_v4"), QString()},
                                  {QStringLiteral("wlan0_v6"), QString()}};
        // The values are all JSON strings, including sizes, uptimes and "True". lan_info is an
        // object serialized to text first, so a reader has to parse it a second time after parsing
        // details.
        const QJsonObject details{{QStringLiteral("cpu_info"), QLatin1String(f.cpu)},
                                  {QStringLiteral("mem_info"), QLatin1String(f.memory)},
                                  {QStringLiteral("uptime"), QLatin1String(f.uptime)},
                                  {QStringLiteral("total_uptime"), QLatin1String(f.totalUptime)},
                                  {QStringLiteral("wlan"), QLatin1String(f.wlan)},
                                  {QStringLiteral("hostname"), QLatin1String(server.hostname)},
                                  {QStringLiteral("ble_mac"), QLatin1String(server.bleMac)},
                                  {QStringLiteral("disk_total"), QLatin1String(f.diskTotal)},
                                  {QStringLiteral("disk_used"), QLatin1String(f.diskUsed)},
                                  {QStringLiteral("lan_info"), text(lanInfo)},
                                  {QStringLiteral("ts_is_running"), QStringLiteral("True")},
                                  {QStringLiteral("ts_namespace"), QLatin1String(demo::overlayNamespace)},
                                  {QStringLiteral("ts_ip4"), QLatin1String(server.overlayIp)},
                                  {QStringLiteral("ts_ip6"), QStringLiteral("fd7a:115c:a1e0::%1").arg(suffix)},
                                  {QStringLiteral("auto_boot"), QLatin1String(f.autoBoot)},
                                  {QStringLiteral("auto_down"), QLatin1String(f.autoDown)}};
        // The rows are dated 2025-02-01 to 2025-02-03. The literal 0 before the placeholder leaves
        // room for a single digit, so i + 1 must stay below 10.
        store.execute(QStringLiteral("INSERT INTO server_profile(id, created_at, email, details) VALUES (?, ?, ?, ?)"),
                   {QString::fromLatin1(server.id), QStringLiteral("2025-02-0%1T12:00:00.000000+00:00").arg(i + 1),
                    serverEmail(QString::fromLatin1(server.bleMac), context.mailDomain), text(details)});
    }

    const QString notificationSql =
        QStringLiteral("INSERT INTO notification(created_at, from_id, to_id, payload, acked, ack_at) VALUES (?, ?, ?, ?, ?, ?)");
    // Sender, receiver and time are stored twice, as columns and inside the payload. Adding them
    // here from the same arguments keeps the two copies in step. The payload is taken by value, so
    // the additions stay local to the call.
    auto notification = [&](const QString &createdAt, const QString &from, const QString &to, QJsonObject payload,
                            const QVariant &acked, const QVariant &ackAt) {
        payload.insert(QStringLiteral("fromId"), from);
        payload.insert(QStringLiteral("to"), to);
        // The first 23 characters reach to the milliseconds, so "2025-06-01T08:15:00.000000+00:00"
        // becomes "2025-06-01T08:15:00.000Z". This relies on createdAt being in UTC, as the offset
        // is cut off.
        payload.insert(QStringLiteral("createdAt"), createdAt.left(23) + QLatin1Char('Z'));
        store.execute(notificationSql, {createdAt, from, to, text(payload), acked, ackAt});
    };
    // Servers take part in notifications under their own id, so from_id and to_id may hold either
    // a user's or a server's id.
    const QString studio = QString::fromLatin1(demo::servers[1].id);
    const QString home = QString::fromLatin1(demo::servers[0].id);
    const QString unbound = QString::fromLatin1(demo::servers[3].id);
    // Two waiting for the demo user.
    notification(QStringLiteral("2025-06-01T08:15:00.000000+00:00"), studio, demoId,
                 QJsonObject{{QStringLiteral("cat"), QStringLiteral("server")},
                             {QStringLiteral("event"), QStringLiteral("new-account-ready")},
                             {QStringLiteral("payload"), QStringLiteral("Your account \"guest\" on varnok-studio is ready.")},
                             {QStringLiteral("fromName"), QStringLiteral("varnok-studio")}},
                 QVariant(), QVariant());
    // The sender is a person this time, so the payload also carries an address and an avatar,
    // which the notifications sent by servers do not have.
    notification(QStringLiteral("2025-06-02T19:40:00.000000+00:00"), otherId, demoId,
                 QJsonObject{{QStringLiteral("cat"), QStringLiteral("admin")},
                             {QStringLiteral("event"), QStringLiteral("invite-to-new-user")},
                             {QStringLiteral("payload"), QStringLiteral("other invites you to varnok-home.")},
                             {QStringLiteral("fromName"), QStringLiteral("other")},
                             {QStringLiteral("fromEmail"), QString::fromLatin1(otherUserEmail)},
                             {QStringLiteral("fromAvatarUrl"), defaultAvatar}},
                 QVariant(), QVariant());
    // One the demo user acknowledged long ago.
    notification(QStringLiteral("2025-04-10T09:00:00.000000+00:00"), otherId, demoId,
                 QJsonObject{{QStringLiteral("cat"), QStringLiteral("user")},
                             {QStringLiteral("event"), QStringLiteral("invite-been-accepted")},
                             {QStringLiteral("payload"), QStringLiteral("other accepted your invitation.")},
                             {QStringLiteral("fromName"), QStringLiteral("other")},
                             {QStringLiteral("actionedAt"), QStringLiteral("2025-04-10T09:00:00.000Z")},
                             {QStringLiteral("actionedAs"), QStringLiteral("approve")}},
                 true, QStringLiteral("2025-04-10T09:05:00.000000+00:00"));
    // The demo user unbound server 4: the client ignores its account.
    notification(QStringLiteral("2025-05-20T21:00:00.000000+00:00"), demoId, unbound,
                 QJsonObject{{QStringLiteral("cat"), QStringLiteral("user")},
                             {QStringLiteral("event"), QStringLiteral("unbound-with-Host")},
                             {QStringLiteral("payload"), QString::fromLatin1(demo::servers[3].hostname)},
                             {QStringLiteral("fromName"), QString::fromLatin1(demo::userName)},
                             {QStringLiteral("fromEmail"), QString::fromLatin1(demo::userEmail)}},
                 QVariant(), QVariant());
    // The other user's own, which the demo user must never see.
    notification(QStringLiteral("2025-06-03T07:00:00.000000+00:00"), home, otherId,
                 QJsonObject{{QStringLiteral("cat"), QStringLiteral("server")},
                             {QStringLiteral("event"), QStringLiteral("new-account-ready")},
                             {QStringLiteral("payload"), QStringLiteral("Your account \"other\" on varnok-home is ready.")},
                             {QStringLiteral("fromName"), QStringLiteral("varnok-home")}},
                 QVariant(), QVariant());

    // Version and build appear both in their columns and in the file name of the URL, as in 1.1.0
    // and 7 for "1.1.0+7", and have to be changed together.
    const QString desktopSql = QStringLiteral("INSERT INTO desktop(created_at, description, version, build, url) VALUES (?, ?, ?, ?, ?)");
    store.execute(desktopSql, {QStringLiteral("2025-01-10T10:00:00.000000+00:00"), QStringLiteral("windows"), QStringLiteral("1.0.0"),
                            QStringLiteral("1"), at(context.baseUrl, QStringLiteral("/download/varnok_desk-1.0.0+1-setup.exe"))});
    // A second, newer Windows row, so a lookup of the current version has to choose between two.
    store.execute(desktopSql, {QStringLiteral("2025-06-02T10:00:00.000000+00:00"), QStringLiteral("windows"), QStringLiteral("1.1.0"),
                            QStringLiteral("7"), at(context.baseUrl, QStringLiteral("/download/varnok_desk-1.1.0+7-setup.exe"))});
    // This is the newest row of the table but for another platform. A lookup by date alone would
    // return it to a Windows client, so the description has to be part of the condition.
    store.execute(desktopSql, {QStringLiteral("2025-07-01T10:00:00.000000+00:00"), QStringLiteral("linux"), QStringLiteral("1.2.0"),
                            QStringLiteral("9"), at(context.baseUrl, QStringLiteral("/download/varnok_desk-1.2.0+9.tar.gz"))});

    // Bucket and object name must match the end of defaultAvatar above, or the profile pictures
    // would point to nothing.
    storage.putObject(QStringLiteral("avatars"), QStringLiteral("avatar_default.png"), DemoImages::defaultAvatarPng(),
                      QStringLiteral("image/png"), QString());
    transaction.commit();
}

} // namespace devstack
