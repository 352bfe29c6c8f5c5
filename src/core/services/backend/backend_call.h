#pragma once

#include "utilities/retry.h"

#include <chrono>

// Time limit and attempts of one backend operation: "5 s, up to n" retries
// every failure; "on network errors" only time-outs and socket errors.
struct BackendCall {
    std::chrono::milliseconds timeout{5000};
    int attempts = 1;
    bool onlyNetworkErrors = false;

    static BackendCall upTo(int attempts) { return BackendCall{std::chrono::milliseconds(5000), attempts, false}; }
    static BackendCall upToOnNetworkErrors(int attempts) { return BackendCall{std::chrono::milliseconds(5000), attempts, true}; }
    RetryOptions retryOptions() const
    {
        return onlyNetworkErrors ? retryOnNetworkErrors(attempts) : retryAttempts(attempts);
    }
};
