#pragma once

#include "utilities/errors.h"

namespace varnok {

// A download that passed what it may take (the size stated for it, the disk's
// free space): it was ended and its file removed; trying again would do the same.
class DownloadLimitError : public VarnokError {
public:
    using VarnokError::VarnokError;
};

} // namespace varnok
