/*
 * Converts sessions to and from JSON and names the auth events. fromJson reads the same keys that
 * toJson writes, so a stored session can be read back, and it settles one expiry time that
 * secondsLeft can subtract from.
 */
#include "services/backend/auth_session.h"

#include "utilities/whole_number.h"

#include <algorithm>
#include <limits>

namespace varnok {

QJsonObject AuthSession::toJson() const
{
    // The user goes out as the whole original object, from which fromJson builds the AuthUser
    // again.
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
    const QJsonValue in = object.value(QStringLiteral("expires_in"));
    // Text that is not a number gives 0, as does a value that wholeNumber refuses. The session
    // then ends at nowSeconds unless expires_at says otherwise.
    s.expiresIn = in.isString() ? in.toString().toLongLong() : wholeNumber(in).value_or(0);
    // Servers that leave out expires_at get it from expires_in (a figure past the range ends with it).
    qint64 fromNow = 0;
    // Signed overflow is undefined in C++, so the builtin adds and reports it. With nowSeconds
    // 1000 and 3600 seconds to run, fromNow is 4600.
    if (__builtin_add_overflow(nowSeconds, s.expiresIn, &fromNow))
        fromNow = s.expiresIn > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    const QJsonValue at = object.value(QStringLiteral("expires_at"));
    // A usable numeric expires_at wins over the computed time; one sent as text is ignored.
    s.expiresAt = at.isDouble() ? wholeNumber(at).value_or(fromNow) : fromNow;
    // Kept where secondsLeft cannot overflow and a JSON number holds it exactly
    // (it is kept as one): before the epoch is long expired, 2^53 s is never.
    s.expiresAt = std::clamp<qint64>(s.expiresAt, 0, qint64(1) << 53);
    s.user = AuthUser::fromJson(object.value(QStringLiteral("user")).toObject());
    // Expiry is not tested here: a session that has run out is still returned, and secondsLeft
    // shows it.
    if (s.accessToken.isEmpty() || s.refreshToken.isEmpty() || !s.user.isValid())
        return std::nullopt;
    return s;
}

QString authChangeEventName(AuthChangeEvent event)
{
    // There is no default label, so compilers can warn about an event added without a name.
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
