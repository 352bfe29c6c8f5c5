#pragma once

#include "utilities/errors.h"

namespace varnok {

// A failure of the local store's engine (open, statement, transaction).
class StoreError : public VarnokError {
public:
    StoreError(int code, const QString &message) : VarnokError(message), m_code(code) {}
    // The engine's result code.
    int code() const { return m_code; }

private:
    int m_code;
};

} // namespace varnok
