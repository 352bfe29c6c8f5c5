/*
 * Turns passwords into self-describing hash strings and checks a password against such a string.
 * hash() draws a new salt for each call, so the same password gives different strings; verify()
 * reads rounds and salt back from the string and derives again.
 */
#include "backend/password_hasher.h"

#include <QByteArray>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace devstack {

namespace {
// Applies to new hashes only, since verify() takes the count from the stored string. Raising it
// leaves existing hashes usable.
constexpr int iterations = 20000;
constexpr int hashLength = 32;
constexpr auto base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray randomBytes(int count)
{
    QByteArray out(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        throw std::runtime_error("no random bytes");
    return out;
}

QByteArray derive(const QString &password, const QByteArray &salt, int rounds)
{
    const QByteArray utf8 = password.toUtf8();
    QByteArray out(hashLength, '\0');
    PKCS5_PBKDF2_HMAC(utf8.constData(), int(utf8.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                      int(salt.size()), rounds, EVP_sha256(), hashLength, reinterpret_cast<unsigned char *>(out.data()));
    return out;
}
} // namespace

QString PasswordHasher::hash(const QString &password)
{
    const QByteArray salt = randomBytes(16);
    // Neither "$" nor "%" occurs in URL-safe Base64, so the salt and hash cannot disturb the
    // placeholders or the later split into four parts.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64(base64Url)), QString::fromLatin1(derive(password, salt, iterations).toBase64(base64Url)));
}

bool PasswordHasher::verify(const QString &password, const QString &stored)
{
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int rounds = parts.at(1).toInt(&ok);
    // The upper bound limits how long a single check can run on a damaged or odd record.
    if (!ok || rounds <= 0 || rounds > 10'000'000)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts.at(2).toLatin1(), QByteArray::Base64UrlEncoding);
    const QByteArray expected = QByteArray::fromBase64(parts.at(3).toLatin1(), QByteArray::Base64UrlEncoding);
    const QByteArray actual = derive(password, salt, rounds);
    return expected.size() == actual.size() && CRYPTO_memcmp(expected.constData(), actual.constData(), size_t(actual.size())) == 0;
}

QString PasswordHasher::randomToken(int bytes)
{
    // The text is longer than the byte count: 32 bytes give 43 characters.
    return QString::fromLatin1(randomBytes(bytes).toBase64(base64Url));
}

} // namespace devstack
