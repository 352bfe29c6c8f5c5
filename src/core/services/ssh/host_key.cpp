/*
 * Derives a host key's fingerprint by hashing the decoded key blob, not its Base64 text.
 */
#include "services/ssh/host_key.h"

#include <QCryptographicHash>

namespace varnok {

QString HostKey::fingerprint() const
{
    const QByteArray blob = QByteArray::fromBase64(base64.toLatin1());
    QByteArray hash = QCryptographicHash::hash(blob, QCryptographicHash::Sha256).toBase64();
    // A 32-byte digest encodes to 44 Base64 characters ending in one '=', which OpenSSH leaves
    // out.
    while (hash.endsWith('='))
        hash.chop(1);
    return QStringLiteral("SHA256:") + QString::fromLatin1(hash);
}

} // namespace varnok
