/*
 * Makes and checks bearer tokens of two parts, payload and signature, joined by a dot and both in
 * URL-safe base64. The signature is an HMAC-SHA256 over the encoded payload, so verify can
 * recompute it from the received text and decodes the claims only after it matches. No token is
 * stored anywhere; the secret alone decides which ones pass.
 */
#include "portal_tokens.h"

#include "secret_compare.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

namespace devstack {

namespace {
constexpr auto encoding = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
}

QByteArray PortalTokens::newSecret()
{
    QByteArray secret(32, '\0');
    // Fills the 32 bytes as eight 32-bit words, so the size has to stay a multiple of 4.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secret.data()), secret.size() / 4);
    return secret;
}

QByteArray PortalTokens::sign(const QByteArray &payload) const
{
    return QMessageAuthenticationCode::hash(payload, m_secret, QCryptographicHash::Sha256).toBase64(encoding);
}

QString PortalTokens::issue(const QString &username) const
{
    // The random jti keeps two tokens for one account apart even when they are issued in the same
    // second.
    const QJsonObject claims{{QStringLiteral("sub"), username},
                             {QStringLiteral("iat"), QDateTime::currentSecsSinceEpoch()},
                             {QStringLiteral("jti"), QString::number(QRandomGenerator::system()->generate64(), 36)}};
    const QByteArray payload = QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(encoding);
    return QString::fromLatin1(payload + '.' + sign(payload));
}

std::optional<QString> PortalTokens::verify(const QByteArray &token) const
{
    const int dot = token.indexOf('.');
    // Refuses a token without a dot (-1) and one with an empty payload (0).
    if (dot <= 0)
        return std::nullopt;
    const QByteArray payload = token.left(dot);
    const QByteArray expected = sign(payload);
    if (!sameSecret(expected, token.mid(dot + 1)))
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(payload, encoding);
    if (!decoded)
        return std::nullopt;
    const QString subject = QJsonDocument::fromJson(*decoded).object().value(QStringLiteral("sub")).toString();
    if (subject.isEmpty())
        return std::nullopt;
    return subject;
}

} // namespace devstack
