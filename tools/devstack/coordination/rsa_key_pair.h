#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

typedef struct evp_pkey_st EVP_PKEY;

namespace devstack {

// The coordination server's RSA key: made once, kept as PEM in the state folder.
class RsaKeyPair {
public:
    RsaKeyPair();
    ~RsaKeyPair();
    RsaKeyPair(RsaKeyPair &&) noexcept;
    RsaKeyPair &operator=(RsaKeyPair &&) noexcept;

    // Reads the private key from `path`, or makes a 2048-bit one and writes it there.
    static std::optional<RsaKeyPair> loadOrCreate(const QString &path, QString *error);

    // "-----BEGIN PUBLIC KEY-----" (SubjectPublicKeyInfo).
    QByteArray publicKeyPem() const;
    // RSA with PKCS #1 v1.5 padding; none when the text does not decrypt.
    std::optional<QByteArray> decrypt(const QByteArray &cipherText) const;

private:
    struct Free {
        void operator()(EVP_PKEY *key) const;
    };
    std::unique_ptr<EVP_PKEY, Free> m_key;
};

} // namespace devstack
