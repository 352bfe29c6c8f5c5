#pragma once

#include <QByteArray>
#include <QString>

namespace varnok {

// The key of the encrypted box, made from the device id at every start and
// never stored: the id's UTF-16 code units as byte values (the low byte of
// each), with 32 zero values appended when the id has fewer than 64 units,
// and of that the first 32 values.
QByteArray safeBoxKey(const QString &deviceId);

} // namespace varnok
