#include "utilities/async_mutex.h"

#include "fixtures/test_support.h"
#include "utilities/async.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include "fixtures/test_namespaces.h"

namespace {

QCoro::Task<> take(AsyncMutex *mutex, AsyncMutex::Guard *into, int *taken)
{
    *into = co_await mutex->lock();
    ++*taken;
}

} // namespace

TEST(AsyncMutex, TheLockPassesToTheWaiterFromTheEventLoop)
{
    AsyncMutex mutex;
    AsyncMutex::Guard first;
    AsyncMutex::Guard second;
    int taken = 0;
    startDetached(take(&mutex, &first, &taken));
    startDetached(take(&mutex, &second, &taken));
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(mutex.waiting(), 1);
    first.release();
    EXPECT_EQ(taken, 1) << "the waiter resumes from the event loop, not inside release()";
    ASSERT_TRUE(waitUntil([&] { return taken == 2; }));
    EXPECT_TRUE(mutex.isLocked());
    second.release();
    EXPECT_FALSE(mutex.isLocked());
}

// The mutex ends with its owner while a guard is held, and while the lock is
// on its way to a waiter: neither gives it back into freed memory (the
// sanitizers abort on that).
TEST(AsyncMutex, GuardsThatOutliveTheirMutexLeaveItAlone)
{
    auto mutex = std::make_unique<AsyncMutex>();
    AsyncMutex::Guard held;
    int taken = 0;
    startDetached(take(mutex.get(), &held, &taken));
    ASSERT_EQ(taken, 1);
    mutex.reset();
    held.release();

    mutex = std::make_unique<AsyncMutex>();
    AsyncMutex::Guard first;
    AsyncMutex::Guard handedOn;
    taken = 0;
    startDetached(take(mutex.get(), &first, &taken));
    startDetached(take(mutex.get(), &handedOn, &taken));
    first.release(); // the waiter's turn is queued
    mutex.reset();
    ASSERT_TRUE(waitUntil([&] { return taken == 2; }));
    handedOn.release();
}
