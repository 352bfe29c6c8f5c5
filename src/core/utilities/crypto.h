#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace varnok {

// Small wrappers over OpenSSL for what the program encrypts itself.
class Crypto {
public:
    static constexpr int aesKeySize = 32;
    static constexpr int gcmNonceSize = 12;
    static constexpr int gcmTagSize = 16;

    // From the operating system's secure source; throws StateError when it fails.
    static QByteArray randomBytes(int count);

    // AES-256-GCM with a fresh random nonce: nonce | ciphertext | tag.
    // `associated` is authenticated but not stored. Throws ArgumentError on a
    // key of the wrong size.
    static QByteArray aesGcmSeal(const QByteArray &key, const QByteArray &plain, const QByteArray &associated = {});
    // Nothing when the key, the associated data or any byte does not match.
    static std::optional<QByteArray> aesGcmOpen(const QByteArray &key, const QByteArray &sealed,
                                                const QByteArray &associated = {});

    // RSA encryption with PKCS #1 v1.5 padding under a PEM public key; throws
    // FormatError for a key that does not parse.
    static QByteArray rsaEncryptPkcs1(const QByteArray &pemPublicKey, const QByteArray &plain);
    // Salsa20 keystream XOR (libsodium): 32-byte key, 8-byte nonce; the same call decrypts.
    static QByteArray salsa20Xor(const QByteArray &key, const QByteArray &nonce, const QByteArray &data);

    static QString toBase64(const QByteArray &bytes);
    // Strict: nothing for text that is not Base64.
    static std::optional<QByteArray> fromBase64(const QString &text);
};

} // namespace varnok
