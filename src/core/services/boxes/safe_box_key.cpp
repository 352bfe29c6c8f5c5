/*
 * Derives a 32-byte key from the device id alone: a 10-unit id gives its 10 low bytes, then 22
 * zeros.
 */
#include "services/boxes/safe_box_key.h"

namespace varnok {

QByteArray safeBoxKey(const QString &deviceId)
{
    QByteArray values;
    values.reserve(deviceId.size() + 32);
    for (const QChar unit : deviceId)
        values.append(char(unit.unicode() & 0xFF));
    if (deviceId.size() < 64)
        values.append(QByteArray(32, '\0'));
    return values.left(32);
}

} // namespace varnok
