/*
 * Reads a Range header into one inclusive byte span of a file. Anything malformed or unsupported
 * gives None, so the whole file is sent; only a well-formed range that covers no byte gives
 * Unsatisfiable.
 */
#include "byte_range.h"

#include <QList>

namespace devstack {

ByteRange ByteRange::parse(const QByteArray &header, qint64 size)
{
    ByteRange range;
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes="))
        return range; // other units are ignored, as the standard allows
    const QList<QByteArray> ranges = value.mid(6).split(',');
    if (ranges.size() != 1)
        return range; // several ranges: the whole file instead
    const QByteArray one = ranges.first().trimmed();
    const int dash = one.indexOf('-');
    if (dash < 0)
        return range;
    const QByteArray a = one.left(dash).trimmed();
    const QByteArray b = one.mid(dash + 1).trimmed();
    bool okA = false;
    bool okB = false;
    if (a.isEmpty()) {
        // "-N" asks for the last N bytes: with size 1000, "-200" gives 800 to 999, and "-5000" is
        // cut to 0 to 999.
        const qint64 suffix = b.toLongLong(&okB);
        if (!okB || suffix < 0)
            return range;
        if (suffix == 0 || size == 0) {
            range.kind = Unsatisfiable;
            return range;
        }
        range.kind = Satisfiable;
        range.first = std::max<qint64>(0, size - suffix);
        range.last = size - 1;
        return range;
    }
    const qint64 first = a.toLongLong(&okA);
    if (!okA || first < 0)
        return range;
    qint64 last = size - 1;
    if (!b.isEmpty()) {
        last = b.toLongLong(&okB);
        if (!okB || last < first)
            return range; // syntactically invalid: ignored
    }
    // Also catches an empty file, where even first 0 is past the end.
    if (first >= size) {
        range.kind = Unsatisfiable;
        return range;
    }
    range.kind = Satisfiable;
    range.first = first;
    // An end past the file is cut back: "500-5000" of 1000 bytes gives 500 to 999.
    range.last = std::min(last, size - 1);
    return range;
}

} // namespace devstack
