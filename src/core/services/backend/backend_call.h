#pragma once

#include "durations.h"
#include "utilities/retry.h"

#include <chrono>

namespace varnok {

// Time limit and attempts of one backend operation: "up to n" retries every
// failure of the call; "on network errors" only time-outs and socket errors.
// The time limit covers each attempt as a whole.
struct BackendCall {
    std::chrono::milliseconds timeout = durations.backendTimeout;
    int attempts = 1;
    bool onlyNetworkErrors = false;

    static BackendCall upTo(int attempts)
    {
        BackendCall call;
        call.attempts = attempts;
        return call;
    }
    static BackendCall upToOnNetworkErrors(int attempts)
    {
        BackendCall call = upTo(attempts);
        call.onlyNetworkErrors = true;
        return call;
    }
    RetryOptions retryOptions() const;
};

} // namespace varnok
