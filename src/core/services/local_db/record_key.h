#pragma once

#include <QtGlobal>

#include <limits>

namespace varnok {

// The key of a record that was never stored; its first write gives it the
// next free positive key. Any negative key counts as not stored.
inline constexpr qint64 kUnassignedId = std::numeric_limits<qint64>::min();

constexpr bool isStoredKey(qint64 id)
{
    return id >= 0;
}

} // namespace varnok
