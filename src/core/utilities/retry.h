#pragma once

#include <QCoroTask>
#include <QCoroTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <type_traits>

namespace varnok {

// Runs an operation up to n attempts. Only exceptions cause another attempt,
// optionally only those the predicate accepts. Before attempt k+1 it waits
// base x 2^k (400 ms, 800 ms, ... for the default base of 200 ms), varied at
// random by up to a quarter and capped at maxDelay.
struct RetryOptions {
    int maxAttempts = 8;
    std::function<bool(const std::exception &)> retryIf; // empty: retry every exception
    std::chrono::milliseconds baseDelay{200};
    std::chrono::milliseconds maxDelay{30000};
    // Test hooks; empty means real sleeping and a real random source.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> sleep;
    std::function<double()> jitter; // in [-1, 1]
};

namespace retry_detail {
std::chrono::milliseconds delayBeforeAttempt(int nextAttempt, const RetryOptions &options);
bool shouldRetry(const std::exception_ptr &error, const RetryOptions &options);
QCoro::Task<> pause(std::chrono::milliseconds delay, const RetryOptions &options);

template <typename>
struct TaskValue;
template <typename T>
struct TaskValue<QCoro::Task<T>> {
    using type = T;
};
} // namespace retry_detail

// RetryOptions with only the attempt count and an optional predicate.
RetryOptions retryAttempts(int attempts, std::function<bool(const std::exception &)> retryIf = {});
// Retries only time-outs and socket errors ("on network errors").
RetryOptions retryOnNetworkErrors(int attempts);
// Retries only a request that never left (connection refused, host not
// found): for writes the server must not receive twice.
RetryOptions retryOnlyBeforeSending(int attempts);

template <typename Operation>
auto retry(Operation operation, RetryOptions options = {})
    -> QCoro::Task<typename retry_detail::TaskValue<std::invoke_result_t<Operation &>>::type>
{
    using T = typename retry_detail::TaskValue<std::invoke_result_t<Operation &>>::type;
    for (int attempt = 1;; ++attempt) {
        std::exception_ptr failure;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await operation();
                co_return;
            } else {
                co_return co_await operation();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (attempt >= options.maxAttempts || !retry_detail::shouldRetry(failure, options))
            std::rethrow_exception(failure);
        co_await retry_detail::pause(retry_detail::delayBeforeAttempt(attempt + 1, options), options);
    }
}

} // namespace varnok
