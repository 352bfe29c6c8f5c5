#pragma once

#include "services/backend/auth_user.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace varnok {

// A signed-in session as the auth server hands it out; kept between runs.
struct AuthSession {
    QString accessToken;
    QString refreshToken;
    QString tokenType;
    qint64 expiresIn = 0; // seconds
    qint64 expiresAt = 0; // unix seconds
    AuthUser user;

    QJsonObject toJson() const;
    // Nothing when the object lacks the tokens or the user.
    static std::optional<AuthSession> fromJson(const QJsonObject &object, qint64 nowSeconds);
    qint64 secondsLeft(qint64 nowSeconds) const { return expiresAt - nowSeconds; }
};

enum class AuthChangeEvent { initialSession, signedIn, tokenRefreshed, userUpdated, signedOut, passwordRecovery };
QString authChangeEventName(AuthChangeEvent event); // "SIGNED_IN", ...

} // namespace varnok
