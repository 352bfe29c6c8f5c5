/*
 * Checks the counting semaphore with detached coroutines that share one order list: each adds its
 * number once it has its place, so the list shows who was served and when. The places live in the
 * test or in a coroutine frame, and going back is what wakes the next waiter. Waiters resume from
 * the event loop, so a test has to spin it with waitUntil before it reads the list again.
 */
#include "utilities/async_semaphore.h"

#include "fixtures/test_support.h"
#include "utilities/async.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include "fixtures/test_namespaces.h"

namespace {

QCoro::Task<> take(AsyncSemaphore *places, AsyncSemaphore::Place *into, QList<int> *order, int who)
{
    *into = co_await places->acquire();
    *order << who;
}

// Holds a place and fails while holding it.
QCoro::Task<> failHolding(AsyncSemaphore *places, QList<int> *order, int who)
{
    // The place lives in this coroutine's frame, so the throw below destroys it while unwinding;
    // nothing here releases it by hand.
    AsyncSemaphore::Place place = co_await places->acquire();
    *order << who;
    throw std::runtime_error("failed while holding its place");
}

} // namespace

TEST(AsyncSemaphore, AtMostCountHoldAPlaceAndWaitersGetTheirsInTheOrderTheyAsked)
{
    AsyncSemaphore places(2);
    AsyncSemaphore::Place held[5];
    QList<int> order;
    for (int i = 0; i < 5; ++i)
        startDetached(take(&places, &held[i], &order, i));
    EXPECT_EQ(order, (QList<int>{0, 1}));
    EXPECT_EQ(places.taken(), 2);
    EXPECT_EQ(places.waiting(), 3);

    held[1].release();
    EXPECT_EQ(order.size(), 2) << "the waiter resumes from the event loop, not inside release()";
    ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }));
    // Still 2, because the place that was released went straight to waiter 2.
    EXPECT_EQ(places.taken(), 2);
    held[0].release();
    held[2].release();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (QList<int>{0, 1, 2, 3, 4}));
    held[3].release();
    held[4].release();
    EXPECT_EQ(places.taken(), 0);
    EXPECT_EQ(places.waiting(), 0);
}

TEST(AsyncSemaphore, AHolderThatThrowsGivesItsPlaceBack)
{
    AsyncSemaphore places(1);
    AsyncSemaphore::Place first;
    AsyncSemaphore::Place last;
    QList<int> order;
    // The failure leaves a detached task and ends up in this hook, which swallows it; it is
    // cleared again below so that later tests keep the default.
    setUncaughtHook([](const QString &) {});
    startDetached(take(&places, &first, &order, 0));
    startDetached(failHolding(&places, &order, 1));
    startDetached(take(&places, &last, &order, 2));
    first.release();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 3; }));
    setUncaughtHook({});
    EXPECT_EQ(order, (QList<int>{0, 1, 2}));
    EXPECT_EQ(places.taken(), 1);
    last.release();
    EXPECT_EQ(places.taken(), 0);
}

// The semaphore ends while a place is held and while one is on its way to a
// waiter: neither is given back into freed memory (the sanitizers abort on that).
TEST(AsyncSemaphore, PlacesThatOutliveTheirSemaphoreLeaveItAlone)
{
    auto places = std::make_unique<AsyncSemaphore>(1);
    AsyncSemaphore::Place first;
    AsyncSemaphore::Place handedOn;
    QList<int> order;
    startDetached(take(places.get(), &first, &order, 0));
    startDetached(take(places.get(), &handedOn, &order, 1));
    // The event loop must not run between this line and the reset: the waiter would then already
    // hold its place, and the one in transit would go untested.
    first.release();
    places.reset();
    ASSERT_TRUE(waitUntil([&] { return order.size() == 2; }));
    handedOn.release();
}
