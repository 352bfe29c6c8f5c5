/*
 * Seals texts as one format byte followed by the AES-GCM output, and opens them again. The
 * property name is authenticated both ways, so a value copied into another column does not open. A
 * missing key throws, whereas a value that fails to open only reads as absent.
 */
#include "services/local_db/secret_cipher.h"

#include "globals.h"
#include "utilities/crypto.h"
#include "utilities/errors.h"
#include "utilities/logger.h"

namespace varnok {

namespace {
constexpr char kFormat = 1;

// For "Server.portalPwd" this gives "varnok-secret:Server.portalPwd". Changing the prefix would
// leave values already stored unable to open.
QByteArray associatedData(const QString &property)
{
    return QByteArrayLiteral("varnok-secret:") + property.toUtf8();
}

void requireKey(const std::optional<QByteArray> &key)
{
    if (!key)
        throw StateError(QStringLiteral("the store was opened without the key for secret properties"));
}
} // namespace

SecretCipher::SecretCipher(std::optional<QByteArray> key, QList<QByteArray> legacyKeys)
    : m_key(std::move(key)), m_legacyKeys(std::move(legacyKeys))
{
    if (m_key && m_key->size() != Crypto::aesKeySize)
        throw ArgumentError(QStringLiteral("the key for secret properties must have 32 bytes"));
}

QByteArray SecretCipher::seal(const QString &plain, const QString &property) const
{
    requireKey(m_key);
    return QByteArray(1, kFormat) + Crypto::aesGcmSeal(*m_key, plain.toUtf8(), associatedData(property));
}

std::optional<QString> SecretCipher::open(const QByteArray &sealed, const QString &property, qint64 recordId) const
{
    requireKey(m_key);
    std::optional<QByteArray> plain;
    // An empty value or one with another first byte skips decryption and ends as absent.
    if (sealed.startsWith(kFormat)) {
        plain = Crypto::aesGcmOpen(*m_key, sealed.mid(1), associatedData(property));
        for (const QByteArray &legacy : m_legacyKeys) {
            if (plain)
                break;
            plain = Crypto::aesGcmOpen(legacy, sealed.mid(1), associatedData(property));
            // Reached only after the current key has failed, so each value opened by a legacy key
            // counts once.
            m_legacyOpened += plain ? 1 : 0;
        }
    }
    if (!plain) {
        if (logger.isSet())
            logger->w(QStringLiteral("Secret %1 of record %2 cannot be decrypted; read as absent")
                          .arg(property)
                          .arg(recordId));
        return std::nullopt;
    }
    return QString::fromUtf8(*plain);
}

} // namespace varnok
