#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace devstack {

// Bearer tokens of the portal: the account name and the time of issue, signed
// with the server's secret, so they survive a restart of the server and die
// when the secret is renewed.
class PortalTokens {
public:
    explicit PortalTokens(QByteArray secret) : m_secret(std::move(secret)) {}

    QString issue(const QString &username) const;
    // The account name a valid token was issued to.
    std::optional<QString> verify(const QByteArray &token) const;

    const QByteArray &secret() const { return m_secret; }
    void setSecret(QByteArray secret) { m_secret = std::move(secret); }
    static QByteArray newSecret();

private:
    QByteArray sign(const QByteArray &payload) const;

    QByteArray m_secret;
};

} // namespace devstack
