#include "services/backend/auth_session.h"

namespace varnok {

QJsonObject AuthSession::toJson() const
{
    return QJsonObject{{QStringLiteral("access_token"), accessToken},
                       {QStringLiteral("refresh_token"), refreshToken},
                       {QStringLiteral("token_type"), tokenType},
                       {QStringLiteral("expires_in"), expiresIn},
                       {QStringLiteral("expires_at"), expiresAt},
                       {QStringLiteral("user"), user.json}};
}

std::optional<AuthSession> AuthSession::fromJson(const QJsonObject &object, qint64 nowSeconds)
{
    AuthSession s;
    s.accessToken = object.value(QStringLiteral("access_token")).toString();
    s.refreshToken = object.value(QStringLiteral("refresh_token")).toString();
    s.tokenType = object.value(QStringLiteral("token_type")).toString(QStringLiteral("bearer"));
    s.expiresIn = object.value(QStringLiteral("expires_in")).toVariant().toLongLong();
    // Servers that leave out expires_at get it from expires_in.
    const QJsonValue at = object.value(QStringLiteral("expires_at"));
    s.expiresAt = at.isDouble() ? qint64(at.toDouble()) : nowSeconds + s.expiresIn;
    s.user = AuthUser::fromJson(object.value(QStringLiteral("user")).toObject());
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() || !s.user.isValid())
        return std::nullopt;
    return s;
}

QString authChangeEventName(AuthChangeEvent event)
{
    switch (event) {
    case AuthChangeEvent::initialSession:
        return QStringLiteral("INITIAL_SESSION");
    case AuthChangeEvent::signedIn:
        return QStringLiteral("SIGNED_IN");
    case AuthChangeEvent::tokenRefreshed:
        return QStringLiteral("TOKEN_REFRESHED");
    case AuthChangeEvent::userUpdated:
        return QStringLiteral("USER_UPDATED");
    case AuthChangeEvent::signedOut:
        return QStringLiteral("SIGNED_OUT");
    case AuthChangeEvent::passwordRecovery:
        return QStringLiteral("PASSWORD_RECOVERY");
    }
    return {};
}

} // namespace varnok
