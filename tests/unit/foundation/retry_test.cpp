/*
 * Checks how often an operation is tried again and how long the waits between tries are. A fake
 * clock replaces the sleep and the jitter, so long waits are only recorded and the numbers are
 * exact. The operation counts its own calls through a pointer, which lets a test choose the try
 * that succeeds; the last test uses real timers.
 */
#include "utilities/async.h"
#include "utilities/errors.h"
#include "utilities/retry.h"

#include <gtest/gtest.h>

#include <vector>
#include "fixtures/test_namespaces.h"

namespace {
using namespace std::chrono_literals;

// Records the waits instead of sleeping; jitter fixed by the test.
struct FakeClock {
    std::vector<qint64> waits;
    RetryOptions options(int attempts, double jitter = 0.0)
    {
        RetryOptions o = retryAttempts(attempts);
        // Captures this, so the clock must outlive every retry run that uses these options.
        o.sleep = [this](std::chrono::milliseconds d) -> QCoro::Task<> {
            waits.push_back(d.count());
            co_return;
        };
        o.jitter = [jitter] { return jitter; };
        return o;
    }
};

// With failures set to 2, calls 1 and 2 throw and the third returns 3; with 100 no tested run gets
// as far as a success.
QCoro::Task<int> failTimes(int *calls, int failures, NetworkError::Kind kind = NetworkError::Kind::Socket)
{
    ++*calls;
    if (*calls <= failures)
        throw NetworkError(kind, QStringLiteral("attempt %1 failed").arg(*calls));
    co_return *calls;
}
} // namespace

TEST(Retry, WaitsDoubleFrom400msAndStopAfterTheLastAttempt)
{
    FakeClock clock;
    int calls = 0;
    EXPECT_THROW(blockOn(retry([&] { return failTimes(&calls, 100); }, clock.options(8))), NetworkError);
    EXPECT_EQ(calls, 8);
    // Eight tries have seven gaps, the last being 400 * 2^6 = 25600, still under the cap.
    EXPECT_EQ(clock.waits, (std::vector<qint64>{400, 800, 1600, 3200, 6400, 12800, 25600}));
}

TEST(Retry, JitterIsAQuarterAndTheWaitIsCappedAt30s)
{
    FakeClock high, low;
    int a = 0, b = 0;
    EXPECT_ANY_THROW(blockOn(retry([&] { return failTimes(&a, 100); }, high.options(10, 1.0))));
    EXPECT_ANY_THROW(blockOn(retry([&] { return failTimes(&b, 100); }, low.options(3, -1.0))));
    // 400 plus a quarter is 500. The ninth wait would be far over the limit, and since exactly
    // 30000 is expected, the cap applies after the jitter: capping first would give 37500.
    EXPECT_EQ(high.waits.front(), 500);
    EXPECT_EQ(high.waits.back(), 30000);
    EXPECT_EQ(low.waits, (std::vector<qint64>{300, 600}));
}

TEST(Retry, SucceedsAfterFailuresAndReturnsTheValue)
{
    FakeClock clock;
    int calls = 0;
    EXPECT_EQ(blockOn(retry([&] { return failTimes(&calls, 2); }, clock.options(3))), 3);
    EXPECT_EQ(clock.waits.size(), 2u);
}

TEST(Retry, PredicateStopsAtTheFirstRejectedError)
{
    FakeClock clock;
    int calls = 0;
    RetryOptions o = clock.options(8);
    o.retryIf = [](const std::exception &e) { return isTransientNetworkError(e); };
    EXPECT_THROW(blockOn(retry([&] { return failTimes(&calls, 5, NetworkError::Kind::HttpClient); }, o)), NetworkError);
    EXPECT_EQ(calls, 1);

    // Reset because failTimes decides by the running count; a timeout passes the predicate, so the
    // same options now do retry.
    calls = 0;
    EXPECT_EQ(blockOn(retry([&] { return failTimes(&calls, 2, NetworkError::Kind::Timeout); }, o)), 3);
}

TEST(Retry, VoidOperationsAndRealShortSleeps)
{
    int calls = 0;
    RetryOptions o = retryAttempts(3);
    o.baseDelay = 1ms; // real timers, tiny waits
    blockOn(retry(
        [&]() -> QCoro::Task<> {
            if (++calls < 3)
                throw StatusError(503, {}, QStringLiteral("busy"));
            co_return;
        },
        o));
    EXPECT_EQ(calls, 3);
}
