#pragma once

#include <QByteArray>

namespace devstack {

// One "Range: bytes=..." of a request against a file of `size` bytes.
struct ByteRange {
    enum Kind { None, Satisfiable, Unsatisfiable };
    Kind kind = None; // None: no usable range, send the whole file
    qint64 first = 0;
    qint64 last = -1; // inclusive

    qint64 length() const { return last - first + 1; }
    static ByteRange parse(const QByteArray &header, qint64 size);
};

} // namespace devstack
