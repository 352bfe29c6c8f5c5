#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace devstack {

// HS256 JSON web tokens, as the backend signs its keys and access tokens.
class Jwt {
public:
    enum class Status { Valid, Expired, Malformed, BadSignature };
    struct Verified {
        Status status = Status::Malformed;
        QJsonObject claims; // set for Valid and Expired
    };

    explicit Jwt(QByteArray secret) : m_secret(std::move(secret)) {}

    QString sign(const QJsonObject &claims) const;
    // Only HS256 with this secret passes; "exp" in the past makes Expired.
    Verified verify(const QString &token, qint64 nowSeconds) const;

private:
    QByteArray mac(const QByteArray &data) const;
    QByteArray m_secret;
};

} // namespace devstack
