/*
 * Wraps OpenSSL and libsodium calls in stateless functions that take and return byte arrays. Each
 * call creates its own context and frees it through a unique_ptr, also when it throws. Seal and
 * open share one layout, so a change to the nonce or tag size, or to their order, must be made in
 * both and makes data sealed earlier unreadable. Wrong key sizes and library failures throw,
 * whereas aesGcmOpen and fromBase64 answer unusable input with an empty optional.
 */
#include "utilities/crypto.h"

#include "utilities/errors.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sodium.h>
#include <openssl/rand.h>

#include <memory>

namespace varnok {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Never returns null, so callers use the context unchecked.
CipherContext newContext()
{
    CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw StateError(QStringLiteral("cannot create a cipher context"));
    return ctx;
}

// Gives a view, not a copy: it is valid only while the array lives unchanged.
const unsigned char *bytes(const QByteArray &a)
{
    return reinterpret_cast<const unsigned char *>(a.constData());
}

// OpenSSL takes the key as a bare pointer and reads 32 bytes from it, so a shorter array would be
// read past its end.
void checkKey(const QByteArray &key)
{
    if (key.size() != Crypto::aesKeySize)
        throw ArgumentError(QStringLiteral("AES-256 needs a key of 32 bytes"));
}

} // namespace

QByteArray Crypto::randomBytes(int count)
{
    // The buffer may start uninitialized because it is either filled completely or dropped by the
    // throw. A count of zero returns an empty array without asking the source.
    QByteArray out(count, Qt::Uninitialized);
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        throw StateError(QStringLiteral("the secure random source failed"));
    return out;
}

QByteArray Crypto::aesGcmSeal(const QByteArray &key, const QByteArray &plain, const QByteArray &associated)
{
    checkKey(key);
    const QByteArray nonce = randomBytes(gcmNonceSize);
    auto ctx = newContext();
    // Five bytes of text give 12 + 5 + 16 = 33 bytes: the ciphertext starts at 12 and the tag at
    // 17.
    QByteArray out(gcmNonceSize + plain.size() + gcmTagSize, Qt::Uninitialized);
    auto *cipher = reinterpret_cast<unsigned char *>(out.data()) + gcmNonceSize;
    int len = 0;
    // The cipher is chosen first, then the nonce length, and only then are key and nonce set,
    // since the length must be known before the nonce is read.
    bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, gcmNonceSize, nullptr) == 1
        && EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1;
    // A null output buffer marks the input as associated data: it enters the tag but yields no
    // ciphertext. It has to come before the text.
    if (ok && !associated.isEmpty())
        ok = EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(associated), int(associated.size())) == 1;
    int written = 0;
    if (ok && !plain.isEmpty()) {
        ok = EVP_EncryptUpdate(ctx.get(), cipher, &len, bytes(plain), int(plain.size())) == 1;
        written = len;
    }
    // The tag exists only after the final step, so it is fetched last. With an empty text it still
    // covers the associated data.
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), cipher + written, &len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, gcmTagSize, cipher + plain.size()) == 1;
    if (!ok)
        throw StateError(QStringLiteral("AES-GCM encryption failed"));
    std::copy(nonce.cbegin(), nonce.cend(), out.begin());
    return out;
}

std::optional<QByteArray> Crypto::aesGcmOpen(const QByteArray &key, const QByteArray &sealed, const QByteArray &associated)
{
    checkKey(key);
    // The shortest valid input is 28 bytes, a nonce and a tag around an empty text. A wrong key
    // size throws above, while short input counts as a failed match.
    if (sealed.size() < gcmNonceSize + gcmTagSize)
        return std::nullopt;
    const qsizetype plainSize = sealed.size() - gcmNonceSize - gcmTagSize;
    const auto *nonce = bytes(sealed);
    const auto *cipher = nonce + gcmNonceSize;
    // A copy, because the control call below takes a pointer to writable memory.
    QByteArray tag = sealed.right(gcmTagSize);
    QByteArray out(plainSize, Qt::Uninitialized);
    auto *plain = reinterpret_cast<unsigned char *>(out.data());
    auto ctx = newContext();
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, gcmNonceSize, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), nonce) == 1;
    if (ok && !associated.isEmpty())
        ok = EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(associated), int(associated.size())) == 1;
    int written = 0;
    if (ok && plainSize > 0) {
        ok = EVP_DecryptUpdate(ctx.get(), plain, &len, cipher, int(plainSize)) == 1;
        written = len;
    }
    // The final step compares the tags, so the expected one must be set before it. Until then
    // `out` holds unverified text, which is why it is returned only after this check.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, gcmTagSize, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), plain + written, &len) == 1;
    if (!ok)
        return std::nullopt;
    return out;
}

QString Crypto::toBase64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> Crypto::fromBase64(const QString &text)
{
    const auto result = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Qt's strict decoding still accepts missing padding, so the length is checked as well: `QUI`
    // would otherwise decode to `AB`. Empty text is valid and gives an empty array.
    if (!result || text.size() % 4 != 0)
        return std::nullopt;
    return *result;
}

QByteArray Crypto::rsaEncryptPkcs1(const QByteArray &pemPublicKey, const QByteArray &plain)
{
    // The BIO reads the caller's bytes in place, so the key text must stay alive until it is
    // parsed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pemPublicKey.constData(), int(pemPublicKey.size())), &BIO_free);
    if (!bio)
        throw StateError(QStringLiteral("cannot read the public key"));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key)
        throw FormatError(QStringLiteral("the public key is not a PEM RSA key"));
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr), &EVP_PKEY_CTX_free);
    size_t length = 0;
    // With no output buffer the last call only reports the room needed. A key of another kind than
    // RSA fails here at the latest.
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1
        || EVP_PKEY_encrypt(ctx.get(), nullptr, &length, bytes(plain), size_t(plain.size())) != 1)
        throw FormatError(QStringLiteral("RSA encryption is not possible with this key"));
    QByteArray out(qsizetype(length), Qt::Uninitialized);
    // The padding takes at least 11 bytes, so a 2048-bit key (256 bytes) carries at most 245 bytes
    // of text.
    if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length, bytes(plain), size_t(plain.size())) != 1)
        throw FormatError(QStringLiteral("RSA encryption failed (message too long for the key?)"));
    out.resize(qsizetype(length));
    return out;
}

// The output is as long as the input and carries no tag, so a wrong key or a changed byte gives
// different bytes, not an error.
QByteArray Crypto::salsa20Xor(const QByteArray &key, const QByteArray &nonce, const QByteArray &data)
{
    if (key.size() != crypto_stream_salsa20_KEYBYTES || nonce.size() != crypto_stream_salsa20_NONCEBYTES)
        throw ArgumentError(QStringLiteral("Salsa20 needs a 32-byte key and an 8-byte nonce"));
    // May run on every call: it returns 1 when the library is already set up, and only a negative
    // result is a failure.
    if (sodium_init() < 0)
        throw StateError(QStringLiteral("libsodium failed to start"));
    QByteArray out(data.size(), Qt::Uninitialized);
    crypto_stream_salsa20_xor(reinterpret_cast<unsigned char *>(out.data()), bytes(data), quint64(data.size()), bytes(nonce), bytes(key));
    return out;
}

} // namespace varnok
