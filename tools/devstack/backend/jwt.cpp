/*
 * Signs claims into a three-part token and checks such tokens again, with one secret held by the
 * object. Both directions compute the HMAC over the encoded header and payload, joined by a dot,
 * through mac(). verify() starts from Malformed and returns early at the first failed step, so the
 * status tells how far a token came. Claims are filled in only after the signature has matched.
 */
#include "backend/jwt.h"

#include <QJsonDocument>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace devstack {

namespace {
constexpr auto base64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// ok turns false at the first character outside the URL-safe alphabet, where a lenient decoder
// would skip it.
QByteArray decodePart(const QByteArray &part, bool *ok)
{
    const auto result = QByteArray::fromBase64Encoding(part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    *ok = bool(result);
    return result.decoded;
}
} // namespace

QByteArray Jwt::mac(const QByteArray &data) const
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), m_secret.constData(), int(m_secret.size()), reinterpret_cast<const unsigned char *>(data.constData()),
         size_t(data.size()), out, &length);
    return QByteArray(reinterpret_cast<const char *>(out), int(length));
}

QString Jwt::sign(const QJsonObject &claims) const
{
    // The header never changes, so it is encoded once.
    static const QByteArray header = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(base64Url);
    const QByteArray input = header + '.' + QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(base64Url);
    return QString::fromLatin1(input + '.' + mac(input).toBase64(base64Url));
}

Jwt::Verified Jwt::verify(const QString &token, qint64 nowSeconds) const
{
    Verified out;
    const QByteArray bytes = token.toLatin1();
    const QList<QByteArray> parts = bytes.split('.');
    if (parts.size() != 3 || token.size() > 16 * 1024)
        return out;
    bool ok = false;
    const QJsonDocument header = QJsonDocument::fromJson(decodePart(parts.at(0), &ok));
    if (!ok || !header.isObject() || header.object().value(QStringLiteral("alg")).toString() != QLatin1String("HS256"))
        return out;
    const QByteArray signature = decodePart(parts.at(2), &ok);
    if (!ok)
        return out;
    const QByteArray expected = mac(parts.at(0) + '.' + parts.at(1));
    // Sizes are compared first because CRYPTO_memcmp reads the same number of bytes from both
    // sides. Its running time does not depend on where the bytes differ.
    if (signature.size() != expected.size() || CRYPTO_memcmp(signature.constData(), expected.constData(), size_t(expected.size())) != 0) {
        out.status = Status::BadSignature;
        return out;
    }
    const QJsonDocument payload = QJsonDocument::fromJson(decodePart(parts.at(1), &ok));
    if (!ok || !payload.isObject())
        return out;
    out.claims = payload.object();
    const QJsonValue exp = out.claims.value(QStringLiteral("exp"));
    // A token without exp does not expire, while an exp that is not a number counts as expired.
    // The limit itself is already too late: exp 1000 fails when now is 1000.
    if (!exp.isUndefined() && (!exp.isDouble() || qint64(exp.toDouble()) <= nowSeconds)) {
        out.status = Status::Expired;
        return out;
    }
    out.status = Status::Valid;
    return out;
}

} // namespace devstack
