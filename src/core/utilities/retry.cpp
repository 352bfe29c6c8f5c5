/*
 * Decides, for the retry loop, whether a failed operation gets another attempt and how long to
 * wait before it. After a failure the loop asks shouldRetry, then passes the result of
 * delayBeforeAttempt to pause. The option builders below differ only in the predicate they store,
 * and shouldRetry later calls that predicate with the caught exception.
 */
#include "utilities/retry.h"

#include "durations.h"
#include "utilities/errors.h"
#include "utilities/http_cancelled_error.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace varnok {

namespace retry_detail {

std::chrono::milliseconds delayBeforeAttempt(int nextAttempt, const RetryOptions &options)
{
    // Before attempt k+1 the wait is base x 2^k.
    const int k = std::clamp(nextAttempt - 1, 0, 40);
    double base = double(options.baseDelay.count()) * std::pow(2.0, k);
    const double jitter = options.jitter ? std::clamp(options.jitter(), -1.0, 1.0)
                                         : QRandomGenerator::global()->bounded(2.0) - 1.0;
    double delay = base * (1.0 + 0.25 * jitter);
    // Capping after the jitter keeps maxDelay a hard limit: 25600 ms raised to 32000 still waits
    // 30000 by default.
    delay = std::min(delay, double(options.maxDelay.count()));
    return std::chrono::milliseconds(std::max<qint64>(0, qint64(std::llround(delay))));
}

// Rethrows the stored exception to recover its type. Cancellation is tested first, so no predicate
// can turn it into a retry.
bool shouldRetry(const std::exception_ptr &error, const RetryOptions &options)
{
    try {
        std::rethrow_exception(error);
    } catch (const HttpCancelledError &) {
        return false; // ended on purpose
    } catch (const std::exception &e) {
        if (!options.retryIf)
            return true;
        return options.retryIf(e);
    } catch (...) {
        // A predicate takes a std::exception, so anything else is retried only when no predicate
        // is set.
        return !options.retryIf;
    }
}

QCoro::Task<> pause(std::chrono::milliseconds delay, const RetryOptions &options)
{
    if (options.sleep)
        co_await options.sleep(delay);
    else
        co_await QCoro::sleepFor(delay);
}

} // namespace retry_detail

RetryOptions retryAttempts(int attempts, std::function<bool(const std::exception &)> retryIf)
{
    RetryOptions options;
    options.baseDelay = durations.retryBase; // tests shorten every wait here
    options.maxAttempts = attempts;
    options.retryIf = std::move(retryIf);
    return options;
}

RetryOptions retryOnNetworkErrors(int attempts)
{
    return retryAttempts(attempts, [](const std::exception &e) { return isTransientNetworkError(e); });
}

bool isTransientNetworkError(const std::exception &e)
{
    const auto *network = dynamic_cast<const NetworkError *>(&e);
    return network && (network->kind() == NetworkError::Kind::Timeout || network->kind() == NetworkError::Kind::Socket);
}

bool isFailureBeforeSending(const std::exception &e)
{
    const auto *network = dynamic_cast<const NetworkError *>(&e);
    return network && network->beforeSending();
}

RetryOptions retryOnlyBeforeSending(int attempts)
{
    return retryAttempts(attempts, [](const std::exception &e) { return isFailureBeforeSending(e); });
}

bool isServiceUnreachable(const std::exception &e)
{
    if (dynamic_cast<const NetworkError *>(&e))
        return true;
    const auto *status = dynamic_cast<const StatusError *>(&e);
    // A status below 500 means the service did answer, so a 404 does not count as unreachable.
    return status && status->status() >= 500;
}

} // namespace varnok
