#pragma once

#include "utilities/errors.h"

namespace varnok {

// An exchange ended on purpose (the account signed out, the window closed):
// no retry repeats it.
class HttpCancelledError : public StateError {
public:
    using StateError::StateError;
};

} // namespace varnok
