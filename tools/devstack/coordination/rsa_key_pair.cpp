/*
 * Keeps one RSA private key in a PEM file and uses it to decrypt short messages. loadOrCreate is
 * the way to a usable object: it reads the file or generates and writes a key, and the other
 * methods need the key it sets. OpenSSL objects are freed by hand except the key, which the
 * unique_ptr owns.
 */
#include "rsa_key_pair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

namespace devstack {

void RsaKeyPair::Free::operator()(EVP_PKEY *key) const
{
    EVP_PKEY_free(key);
}

RsaKeyPair::RsaKeyPair() = default;
RsaKeyPair::~RsaKeyPair() = default;
RsaKeyPair::RsaKeyPair(RsaKeyPair &&) noexcept = default;
RsaKeyPair &RsaKeyPair::operator=(RsaKeyPair &&) noexcept = default;

namespace {
// Copies the bytes out, because the memory belongs to the BIO and goes away with BIO_free.
QByteArray drain(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, int(size));
}
} // namespace

// A file that opens but holds no RSA key is an error and is left as it is, so an existing key is
// not replaced. `error` must not be null, since failures write to it.
std::optional<RsaKeyPair> RsaKeyPair::loadOrCreate(const QString &path, QString *error)
{
    RsaKeyPair pair;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray pem = file.readAll();
        // The BIO reads the bytes of pem in place, so pem has to live until BIO_free.
        BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
        pair.m_key.reset(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
        BIO_free(bio);
        if (pair.m_key && EVP_PKEY_is_a(pair.m_key.get(), "RSA"))
            return pair;
        *error = QStringLiteral("the key in %1 is not an RSA private key").arg(path);
        return std::nullopt;
    }
    pair.m_key.reset(EVP_RSA_gen(2048));
    if (!pair.m_key) {
        *error = QStringLiteral("cannot generate an RSA key");
        return std::nullopt;
    }
    BIO *bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the PEM is written unencrypted and can be loaded without a
    // passphrase.
    PEM_write_bio_PrivateKey(bio, pair.m_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    const QByteArray pem = drain(bio);
    BIO_free(bio);
    QDir().mkpath(QFileInfo(path).path());
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(pem) != pem.size() || !out.commit()) {
        *error = QStringLiteral("cannot write the key to %1").arg(path);
        return std::nullopt;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    return pair;
}

QByteArray RsaKeyPair::publicKeyPem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, m_key.get());
    const QByteArray pem = drain(bio);
    BIO_free(bio);
    return pem;
}

// Asks twice: the first call, without an output buffer, gives the largest possible size, 256 bytes
// for a 2048-bit key. The second decrypts and sets the real length, to which the buffer is cut.
std::optional<QByteArray> RsaKeyPair::decrypt(const QByteArray &cipherText) const
{
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(m_key.get(), nullptr);
    if (!ctx)
        return std::nullopt;
    std::optional<QByteArray> result;
    size_t length = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(cipherText.constData());
    if (EVP_PKEY_decrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0
        && EVP_PKEY_decrypt(ctx, nullptr, &length, in, size_t(cipherText.size())) > 0) {
        QByteArray out(qsizetype(length), '\0');
        if (EVP_PKEY_decrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &length, in, size_t(cipherText.size())) > 0) {
            out.resize(qsizetype(length));
            result = out;
        }
    }
    EVP_PKEY_CTX_free(ctx);
    return result;
}

} // namespace devstack
