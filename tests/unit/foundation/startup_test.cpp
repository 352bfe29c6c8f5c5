/*
 * Checks what happens around program start: the uptime line, the filling of the global objects,
 * and the guard for exceptions that nobody catches. The globals belong to the whole process and
 * can be set only once, so each test has to take down what it set up. Logging is observed from
 * outside, either through the captured lines or through a local log store that stands in for the
 * server. Both receive entries with a delay, hence the waiting.
 */
#include "durations.h"
#include "fixtures/test_support.h"
#include "globals.h"
#include "package_info.h"
#include "platform/linux_platform.h"
#include "services/backend/supabase_client.h"
#include "services/events.h"
#include "startup/global_init.h"
#include "startup/uptime_logger.h"
#include "utilities/async.h"
#include "utilities/logger.h"

#include <QCoroTimer>
#include <QDateTime>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

using namespace std::chrono_literals;

TEST(UptimeLine, Format)
{
    const qint64 start = 1'700'000'000'000;
    EXPECT_EQ(UptimeLogger::line(start + 900'000, start), QStringLiteral("varnok_desk up for 0:15:00.000000[900000]"));
    // 27 hours plus 61.234 seconds: hours run on past 24 instead of turning into days, the
    // fraction is padded to six digits, and the brackets hold the total of 97'261'234 ms.
    EXPECT_EQ(UptimeLogger::line(start + 3'600'000 * 27 + 61'234, start),
              QStringLiteral("varnok_desk up for 27:01:01.234000[97261234]"));
    EXPECT_EQ(UptimeLogger::line(start, start), QStringLiteral("varnok_desk up for 0:00:00.000000[0]"));
}

TEST(UptimeLine, ComesAtEveryTick)
{
    TestGlobals globals;
    // The durations are shared by the whole program, so the old value is kept and put back at the
    // end.
    const auto saved = durations.uptimeLog;
    durations.uptimeLog = 150ms;
    UptimeLogger uptime(QDateTime::currentMSecsSinceEpoch());
    uptime.start();
    // Ticks are due at about 150 and 300 ms. The filter matches only uptimes below one second, so
    // both must come early.
    EXPECT_TRUE(waitUntil([&] { return globals.loggedLines().filter(QStringLiteral("varnok_desk up for 0:00:00.")).size() >= 2; }));
    durations.uptimeLog = saved;
}

namespace {
class FixedDevicePlatform : public LinuxPlatform {
public:
    QCoro::Task<DeviceInfo> deviceInfo() override
    {
        DeviceInfo d;
        d.os = QStringLiteral("windows");
        d.displayVersion = QStringLiteral("23H2");
        d.servicePack = QString();
        d.productName = QStringLiteral("Windows 11 Pro");
        d.computerName = QStringLiteral("DESK-1");
        d.productId = QStringLiteral("00330-1");
        d.deviceId = QStringLiteral("{MACHINE}");
        co_return d;
    }
};
} // namespace

TEST(GlobalInit, SetsEachGlobalOnceInOrderWithTheDeviceLabels)
{
    // Settings and platform must be in place first: globalInit() reads the addresses from one and
    // the device from the other.
    settings.set(Settings::defaults());
    platform.set(std::make_unique<FixedDevicePlatform>());
    LogStore store(settings->logStoreUser, settings->logStorePassword);
    ASSERT_TRUE(store.listen());
    // Has to happen before globalInit(), so that the logger it makes sends to this local store.
    settings->logStoreBaseUrl = store.baseUrl();

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    blockOn(globalInit());
    EXPECT_GE(*appStartAt, before);
    EXPECT_TRUE(eventBus.isSet());
    EXPECT_EQ(packageInfo->version, PackageInfo::current().version);
    EXPECT_EQ(supabase->config().baseUrl, settings->backendBaseUrl);
    EXPECT_EQ(*userKey, QStringLiteral("{MACHINE}"));
    const auto &labels = logger->output()->labels();
    EXPECT_EQ(labels.value(QStringLiteral("application")), QStringLiteral("varnok_desk"));
    EXPECT_EQ(labels.value(QStringLiteral("os")), QStringLiteral("windows"));
    EXPECT_EQ(labels.value(QStringLiteral("os_version")), QStringLiteral("23H2:"));
    EXPECT_EQ(labels.value(QStringLiteral("device")), QStringLiteral("Windows 11 Pro:DESK-1"));
    // This label carries the product id; the device id went into the user key above.
    EXPECT_EQ(labels.value(QStringLiteral("device_id")), QStringLiteral("00330-1"));
    EXPECT_TRUE(waitUntil([&] { return !store.entries().isEmpty(); }));

    // A global is set once; a second set is an error.
    EXPECT_THROW(appStartAt.set(1), StateError);
    EXPECT_THROW(blockOn(globalInit()), StateError);

    // Taken down with settings and platform last, as they were set first. Without these resets the
    // next test that sets one of the globals would get a StateError.
    userKey.resetForTests();
    supabase.resetForTests();
    logger.resetForTests();
    packageInfo.resetForTests();
    eventBus.resetForTests();
    appStartAt.resetForTests();
    platform.resetForTests();
    settings.resetForTests();
}

namespace {
QCoro::Task<> failLater()
{
    // Suspending first makes the throw come from the event loop, after startDetached() has
    // returned, when no caller is left to catch it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    throw std::runtime_error("boom in a detached task");
}
} // namespace

TEST(UncaughtGuard, DetachedTaskFailuresAreLoggedWithAStackAndTheProgramGoesOn)
{
    TestGlobals globals;
    startDetached(failLater());
    ASSERT_TRUE(globals.waitForLogLine(QStringLiteral("Uncaught exception: boom in a detached task\n")));
    for (const QString &line : globals.loggedLines()) {
        if (!line.startsWith(QStringLiteral("Uncaught exception: ")))
            continue;
        // Message and stack form one log entry: the text comes first, and the next line must be
        // the innermost frame.
        const QStringList parts = line.split(QLatin1Char('\n'));
        ASSERT_GE(parts.size(), 2);
        EXPECT_TRUE(parts.at(1).startsWith(QStringLiteral("#0   "))) << line.toStdString();
    }
    // Still running: a second failure is reported the same way.
    startDetached(failLater());
    // The first report is still among the captured lines, so two in total means one new one.
    EXPECT_TRUE(waitUntil([&] { return globals.loggedLines().filter(QStringLiteral("Uncaught exception")).size() == 2; }));
}
