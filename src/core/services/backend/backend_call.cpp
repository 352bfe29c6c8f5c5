#include "services/backend/backend_call.h"

#include "utilities/errors.h"

namespace varnok {

RetryOptions BackendCall::retryOptions() const
{
    // A failure of our own state (the client is gone) will not mend by waiting.
    RetryOptions options = onlyNetworkErrors
                               ? retryOnNetworkErrors(attempts)
                               : retryAttempts(attempts, [](const std::exception &e) { return !dynamic_cast<const StateError *>(&e); });
    options.baseDelay = durations.retryBase;
    return options;
}

} // namespace varnok
