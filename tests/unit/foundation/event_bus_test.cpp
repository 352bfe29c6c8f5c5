/*
 * Checks that the bus separates firing from delivery: fire() only queues, and listeners run when
 * the event loop does. Each test therefore subscribes, fires, then processes events before it
 * counts what arrived. The listeners write into locals captured by reference, so delivery has to
 * be finished before the test body returns.
 */
#include "fixtures/test_support.h"
#include "globals.h"
#include "services/events.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include "fixtures/test_namespaces.h"

namespace {
class EventBusTest : public ::testing::Test {
protected:
    // Declared before the bus, so the globals are there when it is built and are destroyed after
    // it.
    TestGlobals globals{TestGlobals::Options{false, nullptr}};
    EventBus bus;
};
} // namespace

TEST_F(EventBusTest, DeliversLaterInFiringOrderToSubscriptionsOfThatType)
{
    QStringList seen;
    bus.on<PageNavigationEvent>(nullptr, [&](const PageNavigationEvent &e) { seen << QStringLiteral("A ") + e.route; });
    bus.on<PageNavigationEvent>(nullptr, [&](const PageNavigationEvent &e) { seen << QStringLiteral("B ") + e.route; });
    bus.on<TsnetStartEvent>(nullptr, [&](const TsnetStartEvent &) { seen << QStringLiteral("ts"); });

    bus.fire(PageNavigationEvent{QStringLiteral("/1")});
    bus.fire(TsnetStartEvent{});
    bus.fire(PageNavigationEvent{QStringLiteral("/2")});
    EXPECT_TRUE(seen.isEmpty()) << "delivery must wait for the event loop";
    QCoreApplication::processEvents();
    // An event reaches all its listeners, in the order they subscribed, before the next event is
    // delivered; the other type keeps its turn between the two navigations.
    EXPECT_EQ(seen, (QStringList{"A /1", "B /1", "ts", "A /2", "B /2"}));
}

TEST_F(EventBusTest, LateSubscribersMissEarlierEventsAndNothingIsReplayed)
{
    int early = 0, late = 0;
    bus.on<TsnetStartEvent>(nullptr, [&](const TsnetStartEvent &) { ++early; });
    bus.fire(TsnetStartEvent{});
    // Subscribed after the fire but before the loop runs: who receives an event is settled when it
    // is fired, not when it is delivered.
    bus.on<TsnetStartEvent>(nullptr, [&](const TsnetStartEvent &) { ++late; });
    QCoreApplication::processEvents();
    EXPECT_EQ(early, 1);
    EXPECT_EQ(late, 0);

    // Fired while nobody of that type listens: lost.
    int nav = 0;
    bus.fire(PageNavigationEvent{QStringLiteral("/x")});
    bus.on<PageNavigationEvent>(nullptr, [&](const PageNavigationEvent &) { ++nav; });
    QCoreApplication::processEvents();
    EXPECT_EQ(nav, 0);
}

TEST_F(EventBusTest, FiringInsideAListenerQueuesBehindWhatIsAlreadyQueued)
{
    QStringList seen;
    bus.on<PageNavigationEvent>(nullptr, [&](const PageNavigationEvent &e) {
        seen << e.route;
        if (e.route == QLatin1String("/first"))
            bus.fire(PageNavigationEvent{QStringLiteral("/from-listener")});
    });
    bus.fire(PageNavigationEvent{QStringLiteral("/first")});
    bus.fire(PageNavigationEvent{QStringLiteral("/second")});
    // The third event is queued only while the first is being delivered, so one pass of the event
    // loop need not reach it.
    waitUntil([&] { return seen.size() == 3; });
    EXPECT_EQ(seen, (QStringList{"/first", "/second", "/from-listener"}));
}

TEST_F(EventBusTest, AFailingListenerGoesToTheGuardAndOthersStillReceive)
{
    QStringList uncaught;
    // The hook refers to a local list and must be cleared before the test returns, or a later
    // failure would write into a dead object.
    setUncaughtHook([&](const QString &e) { uncaught << e; });
    int second = 0;
    // The failing listener subscribes first, so the counter below proves that delivery went on
    // past the exception.
    bus.on<TsnetStartEvent>(nullptr, [](const TsnetStartEvent &) { throw std::runtime_error("listener broke"); });
    bus.on<TsnetStartEvent>(nullptr, [&](const TsnetStartEvent &) { ++second; });
    EXPECT_NO_THROW(bus.fire(TsnetStartEvent{}));
    QCoreApplication::processEvents();
    setUncaughtHook({});
    EXPECT_EQ(second, 1);
    EXPECT_EQ(uncaught, QStringList{"listener broke"});
}

TEST_F(EventBusTest, ListenersDieWithTheirContext)
{
    int calls = 0;
    auto context = std::make_unique<QObject>();
    // The event is already queued when the context dies, so ending the subscription must also stop
    // deliveries that are still pending.
    bus.on<TsnetStartEvent>(context.get(), [&](const TsnetStartEvent &) { ++calls; });
    bus.fire(TsnetStartEvent{});
    context.reset(); // gone before delivery
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
}
