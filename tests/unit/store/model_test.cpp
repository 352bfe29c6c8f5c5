/*
 * Covers the value types and helpers that work without a database: timestamps, enum names,
 * notification kinds, the key made from a device id, and the encryption and Base64 functions. Many
 * tests run a table of inputs through one function and print the input on failure, so a new case
 * is one more row. Tests that depend on local time hold a ZoneScope, which changes the zone of the
 * whole process and puts it back at the end of the test.
 */
#include "services/boxes/safe_box_key.h"
#include "services/local_db/core_enums.h"
#include "services/local_db/noti_event.h"
#include "utilities/crypto.h"
#include "utilities/errors.h"
#include "utilities/timestamp.h"

#include <QSet>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include "fixtures/test_namespaces.h"

namespace {

// Sets TZ for one scope; Qt and the C library both read it again.
class ZoneScope {
public:
    // The old value is read in the initializer list, before the body overwrites it. m_had is
    // needed because qgetenv returns the same empty array for an unset and for an empty TZ.
    explicit ZoneScope(const char *zone) : m_old(qgetenv("TZ")), m_had(qEnvironmentVariableIsSet("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    // Runs also when an ASSERT leaves the test early, so a failing test does not pass its zone on
    // to the next.
    ~ZoneScope()
    {
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_old;
    bool m_had;
};

} // namespace

// The zone is 5 hours 30 minutes ahead, so 09:30 UTC prints as 15:00, and an offset handled in
// whole hours would fail.
TEST(Timestamp, IsoTextKeepsMicrosecondsAndTheZoneOffset)
{
    ZoneScope zone("Asia/Kolkata");
    const auto t = Timestamp::parseIso(QStringLiteral("2024-03-01T09:30:00.123456Z"));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->microsecondsSinceEpoch() % 1000000, 123456);
    EXPECT_EQ(t->toIsoString(), QStringLiteral("2024-03-01T15:00:00.123456+05:30"));
    EXPECT_EQ(t->toUtcIsoString(), QStringLiteral("2024-03-01T09:30:00.123456Z"));
    EXPECT_EQ(Timestamp::parseIso(t->toIsoString()), t);
    // QTime holds milliseconds, so the last three digits, 456, are not there.
    EXPECT_EQ(t->toLocalDateTime().time(), QTime(15, 0, 0, 123));
    EXPECT_EQ(t->toLocalDateTime().offsetFromUtc(), 5 * 3600 + 1800);
}

TEST(Timestamp, ParsesTheFormsTheBackendAndServersWrite)
{
    ZoneScope zone("UTC");
    // The cases below are written as a distance from this instant. For example, 05:04:05+02:00 is
    // the same moment as 03:04:05Z, a distance of 0.
    const qint64 base = Timestamp::parseIso(QStringLiteral("2024-01-02T03:04:05Z"))->microsecondsSinceEpoch();
    struct Case {
        const char *text;
        qint64 expectedOffsetMicros;
    } cases[] = {
        {"2024-01-02T03:04:05.5Z", 500000},
        {"2024-01-02T03:04:05.123456789Z", 123456}, // beyond microseconds is cut
        {"2024-01-02 03:04:05.000001+00:00", 1},
        {"2024-01-02T05:04:05+02:00", 0},
        {"2024-01-02T05:04:05+0200", 0},
        {"2024-01-02T01:04:05-02", 0},
        {"2024-01-02T03:04:05", 0}, // local time, here UTC
        {"2024-01-02T03:04:05,25z", 250000},
    };
    for (const auto &c : cases) {
        const auto t = Timestamp::parseIso(QLatin1String(c.text));
        ASSERT_TRUE(t) << c.text;
        EXPECT_EQ(t->microsecondsSinceEpoch() - base, c.expectedOffsetMicros) << c.text;
    }
    // Month 13, hour 25 and an offset of a single digit must be refused, not rounded or carried
    // over.
    for (const char *bad : {"", "yesterday", "2024-13-01T00:00:00Z", "2024-01-02T25:00:00Z", "2024-01-02T03:04:05+2"})
        EXPECT_FALSE(Timestamp::parseIso(QLatin1String(bad))) << bad;
}

// One microsecond before 1970 lies in millisecond -1, with 999 microseconds on top. Plain integer
// division would round -1/1000 to 0 and put it after the epoch.
TEST(Timestamp, BeforeTheEpochRoundsTowardsThePast)
{
    ZoneScope zone("UTC");
    const Timestamp t = Timestamp::fromMicrosecondsSinceEpoch(-1);
    EXPECT_EQ(t.toIsoString(), QStringLiteral("1969-12-31T23:59:59.999999+00:00"));
    EXPECT_EQ(t.millisecondsSinceEpoch(), -1);
    EXPECT_EQ(Timestamp::parseIso(t.toIsoString()), t);
}

TEST(CoreEnums, TextFormsAndNames)
{
    EXPECT_EQ(enumToString(LocalRole::admin), QStringLiteral("LocalRole.admin"));
    EXPECT_EQ(enumToString(ServerState::vpn), QStringLiteral("ServerState.vpn"));
    EXPECT_EQ(enumToString(ActionedAs::reject), QStringLiteral("ActionedAs.reject"));
    EXPECT_EQ(enumToString(SortByProp::date), QStringLiteral("SortByProp.date"));
    EXPECT_EQ(enumToString(EditorStatus::uploading), QStringLiteral("EditorStatus.uploading"));
    EXPECT_EQ(enumToString(Selection::speed), QStringLiteral("Selection.speed"));
    EXPECT_EQ(enumToString<NotiEvent>(NotiEvent::unboundWithHost), QStringLiteral("NotiEvent.unboundWithHost"));

    EXPECT_EQ(enumValues<LocalRole>(), (QList<LocalRole>{LocalRole::admin, LocalRole::user, LocalRole::apply, LocalRole::undefined}));
    EXPECT_EQ(enumFromName<LocalRole>(QStringLiteral("apply")), LocalRole::apply);
    EXPECT_FALSE(enumFromName<LocalRole>(QStringLiteral("Admin"))); // names are case-sensitive
    // An empty name is simply no match.
    EXPECT_FALSE(enumFromName<ActionedAs>(QString()));
    EXPECT_EQ(enumNameList<ActionedAs>(), QStringLiteral("approve, reject"));
}

// A kind is recognized by category and event together; one matching text is not enough. The event
// texts are separate from the names: localLog is written as local-notification-log.
TEST(NotiEvent, ParseNeedsBothTextsOfOneValue)
{
    struct Case {
        const char *category;
        const char *event;
        std::optional<NotiEvent> expected;
    } cases[] = {
        {"admin", "new-user-approved", NotiEvent::newUserApproved},
        {"admin", "invite-to-new-user", NotiEvent::inviteToNewUser},
        {"server", "new-account-denied", NotiEvent::newAccountDenied},
        {"user", "unbound-with-Host", NotiEvent::unboundWithHost},
        {"user", "local-notification-log", NotiEvent::localLog},
        {"user", "new-user-approved", std::nullopt}, // category of another value
        {"user", "unbound-with-host", std::nullopt}, // case matters
        {"", "", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NotiEvent::parse(QLatin1String(c.category), QLatin1String(c.event)), c.expected) << c.event;

    // Every value parses back from its own texts, and the names follow declaration order.
    for (const NotiEvent e : enumValues<NotiEvent>())
        EXPECT_EQ(NotiEvent::parse(e.category(), e.event()), e) << enumName(e).toStdString();
    // Has to be raised with each new kind. The loop above covers a new one by itself.
    EXPECT_EQ(enumValues<NotiEvent>().size(), 10);
    EXPECT_EQ(enumName<NotiEvent>(NotiEvent::newUserApply), QStringLiteral("newUserApply"));
}

// The key takes one byte from each of the first 32 UTF-16 units of the id, and a shorter id is
// filled up with zero bytes: abc gives three bytes and 29 zeros. Existing boxes open only with the
// same key, so a change to this rule would make them unreadable.
TEST(SafeBoxKey, FromTheDeviceIdsCodeUnits)
{
    const QByteArray zeros(32, '\0');
    const QString id64 = QStringLiteral("0123456789abcdef").repeated(4);
    // In the last row the literal is split between \x2D and A, because A is a hex digit and would
    // otherwise be read as part of the escape.
    struct Case {
        QString deviceId;
        QByteArray expected;
    } cases[] = {
        {QString(), zeros},
        {QStringLiteral("abc"), QByteArray("abc") + QByteArray(29, '\0')},
        {QStringLiteral("0123456789abcdef0123456789abcdef"), QByteArray("0123456789abcdef0123456789abcdef")},
        {QStringLiteral("x").repeated(40), QByteArray(32, 'x')}, // under 64 units, but over 32: zeros never reached
        {id64, id64.left(32).toLatin1()},
        {id64 + QStringLiteral("tail"), id64.left(32).toLatin1()},
        // A unit above 0xFF gives its low byte: U+4E2D -> 0x2D.
        {QString(QChar(0x4E2D)) + QStringLiteral("A"), QByteArray("\x2D" "A") + QByteArray(30, '\0')},
    };
    for (const auto &c : cases) {
        const QByteArray key = safeBoxKey(c.deviceId);
        EXPECT_EQ(key.size(), 32);
        // Compared as hex so that a mismatch prints readably.
        EXPECT_EQ(key.toHex(), c.expected.toHex()) << c.deviceId.toStdString();
    }
    EXPECT_EQ(safeBoxKey(QStringLiteral("device-1")), safeBoxKey(QStringLiteral("device-1")));
}

// Sealed data opens only with the same key, the same extra data and unchanged bytes. Otherwise
// opening gives no value instead of throwing; a key of the wrong length does throw.
TEST(Crypto, SealAndOpen)
{
    const QByteArray key = Crypto::randomBytes(32);
    const QByteArray plain = QByteArrayLiteral("the portal token");
    const QByteArray sealed = Crypto::aesGcmSeal(key, plain, "aad");
    // Sealing adds just the nonce and the tag; the text itself does not grow.
    EXPECT_EQ(sealed.size(), plain.size() + Crypto::gcmNonceSize + Crypto::gcmTagSize);
    EXPECT_FALSE(sealed.contains(plain));
    EXPECT_EQ(Crypto::aesGcmOpen(key, sealed, "aad"), plain);
    // An empty text opens to an empty array, which is a result and must not be confused with
    // failure. Leaving out the extra data equals passing it empty.
    EXPECT_EQ(Crypto::aesGcmOpen(key, Crypto::aesGcmSeal(key, {}), {}), QByteArray());
    // A fresh nonce each time.
    EXPECT_NE(Crypto::aesGcmSeal(key, plain).left(12), Crypto::aesGcmSeal(key, plain).left(12));

    QByteArray flipped = sealed;
    // Index 20 lies past the 12 nonce bytes; a single changed bit there is enough to be refused.
    flipped[20] = char(flipped[20] ^ 1);
    EXPECT_FALSE(Crypto::aesGcmOpen(key, flipped, "aad"));
    EXPECT_FALSE(Crypto::aesGcmOpen(key, sealed, "other"));
    EXPECT_FALSE(Crypto::aesGcmOpen(Crypto::randomBytes(32), sealed, "aad"));
    // 27 bytes is one short of a 12-byte nonce and a 16-byte tag, so this cannot be sealed data at
    // all.
    EXPECT_FALSE(Crypto::aesGcmOpen(key, sealed.left(27), "aad"));
    EXPECT_THROW(Crypto::aesGcmSeal(QByteArray(16, 'k'), plain), ArgumentError);
}

TEST(Crypto, RandomAndBase64)
{
    QSet<QByteArray> seen;
    for (int i = 0; i < 64; ++i)
        seen.insert(Crypto::randomBytes(16));
    // A repeat among 64 draws of 16 random bytes is so unlikely that one would mean a broken
    // generator.
    EXPECT_EQ(seen.size(), 64);
    EXPECT_EQ(Crypto::randomBytes(0), QByteArray());

    // The length is given because the first byte is zero, which would otherwise end the text at
    // once.
    const QByteArray bytes("\x00\xff\x10 binary", 10);
    EXPECT_EQ(Crypto::fromBase64(Crypto::toBase64(bytes)), bytes);
    EXPECT_EQ(Crypto::toBase64("hi"), QStringLiteral("aGk="));
    // Decoding is strict: both missing padding and a character outside the alphabet are refused.
    EXPECT_FALSE(Crypto::fromBase64(QStringLiteral("aGk")));
    EXPECT_FALSE(Crypto::fromBase64(QStringLiteral("a*k=")));
}
