/*
 * Checks the apikey and the bearer token of a request and turns token claims into a Caller. One
 * lookup finds the apikey for checkApiKey, bearer and describe, and the Jwt that verifies the
 * tokens also signs the project keys. checkApiKey answers the request itself when it refuses;
 * bearer and describe only report what they found, and describe builds on bearer.
 */
#include "backend/api_gateway.h"

#include "http/mini_http_server.h"
#include "client_settings.h"

#include <QDateTime>
#include <QJsonDocument>

namespace devstack {

namespace {
qint64 nowSeconds()
{
    return QDateTime::currentSecsSinceEpoch();
}

QJsonObject keyClaims(const char *role)
{
    // The same shape as the service's project keys; they outlive any test.
    return QJsonObject{{QStringLiteral("iss"), QStringLiteral("varnok-devstack")},
                       {QStringLiteral("ref"), QStringLiteral("localdevs")},
                       {QStringLiteral("role"), QLatin1String(role)},
                       {QStringLiteral("iat"), 1700000000},
                       {QStringLiteral("exp"), 4855673600LL}};
}
} // namespace

QString ApiGateway::anonKey() const
{
    // With the default secret this is the client's built-in key, byte for byte.
    const QString builtIn = QString::fromLatin1(builtInAnonKey);
    // The built-in key verifies only if m_jwt uses the secret it was signed with. With another
    // secret a key is signed on the spot, and clients must then be given that one.
    if (m_jwt.verify(builtIn, nowSeconds()).status == Jwt::Status::Valid)
        return builtIn;
    return m_jwt.sign(keyClaims("anon"));
}

QString ApiGateway::serviceRoleKey() const
{
    return m_jwt.sign(keyClaims("service_role"));
}

QString ApiGateway::apiKeyOf(const HttpServerRequest &request)
{
    // The header wins over the query parameter; an empty result means that neither was sent.
    const QByteArray header = request.header("apikey");
    if (!header.isEmpty())
        return QString::fromLatin1(header);
    return request.query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded);
}

bool ApiGateway::checkApiKey(const HttpServerRequest &request, HttpResponder &responder) const
{
    const QString key = apiKeyOf(request);
    if (key.isEmpty()) {
        responder.respondJson(401, R"({"message":"No API key found in request","hint":"No `apikey` request header or url param was found."})");
        return false;
    }
    const Jwt::Verified verified = m_jwt.verify(key, nowSeconds());
    const QString role = verified.claims.value(QStringLiteral("role")).toString();
    // A valid signature is not enough: a signed-in user's access token has the role authenticated
    // and is refused as an apikey.
    if (verified.status != Jwt::Status::Valid || (role != QLatin1String("anon") && role != QLatin1String("service_role"))) {
        responder.respondJson(401, R"({"message":"Invalid API key","hint":"Double check your Supabase `anon` or `service_role` API key."})");
        return false;
    }
    return true;
}

Caller ApiGateway::callerFrom(const QJsonObject &claims) const
{
    Caller caller;
    const QString role = claims.value(QStringLiteral("role")).toString();
    // An absent or unknown role falls to Anon, so empty claims never give a higher role.
    caller.role = role == QLatin1String("service_role")    ? Caller::Role::ServiceRole
                  : role == QLatin1String("authenticated") ? Caller::Role::Authenticated
                                                           : Caller::Role::Anon;
    caller.userId = claims.value(QStringLiteral("sub")).toString();
    caller.email = claims.value(QStringLiteral("email")).toString();
    caller.sessionId = claims.value(QStringLiteral("session_id")).toString();
    caller.claims = claims;
    return caller;
}

ApiGateway::Bearer ApiGateway::bearer(const HttpServerRequest &request) const
{
    Bearer out;
    const QByteArray authorization = request.header("authorization");
    // Without the header the status stays Missing and the caller is read from the apikey's claims.
    if (authorization.isEmpty()) {
        const Jwt::Verified key = m_jwt.verify(apiKeyOf(request), nowSeconds());
        out.caller = callerFrom(key.claims);
        return out;
    }
    if (!authorization.toLower().startsWith("bearer ")) {
        out.status = Bearer::Status::Invalid;
        out.problem = QStringLiteral("the Authorization header is not a Bearer token");
        return out;
    }
    // The scheme was matched on a lower-cased copy, but the token is cut from the original, since
    // its letters are case-sensitive; 7 is the length of "bearer ".
    const Jwt::Verified verified = m_jwt.verify(QString::fromLatin1(authorization.mid(7).trimmed()), nowSeconds());
    switch (verified.status) {
    case Jwt::Status::Valid:
        out.status = Bearer::Status::Ok;
        out.caller = callerFrom(verified.claims);
        break;
    case Jwt::Status::Expired:
        out.status = Bearer::Status::Expired;
        // An expired token still names its caller, so describe can tell whose it was.
        out.caller = callerFrom(verified.claims);
        break;
    case Jwt::Status::BadSignature:
        out.status = Bearer::Status::Invalid;
        out.problem = QStringLiteral("signature is invalid");
        break;
    case Jwt::Status::Malformed:
        out.status = Bearer::Status::Invalid;
        out.problem = QStringLiteral("token is malformed");
        break;
    }
    return out;
}

PresentedCredentials ApiGateway::describe(const HttpServerRequest &request) const
{
    const QByteArray authorization = request.header("authorization");
    // Basic is sorted out first, since bearer would report it as Invalid.
    if (authorization.toLower().startsWith("basic "))
        return {QStringLiteral("basic"), {}};
    if (authorization.isEmpty() && apiKeyOf(request).isEmpty())
        return {QStringLiteral("none"), {}};
    const Bearer b = bearer(request);
    switch (b.status) {
    case Bearer::Status::Invalid:
        return {QStringLiteral("invalid"), {}};
    case Bearer::Status::Expired:
        return {QStringLiteral("expired"), b.caller.userId};
    // Both go on to the role below: Ok has the token's role, Missing the apikey's.
    case Bearer::Status::Missing:
    case Bearer::Status::Ok:
        break;
    }
    switch (b.caller.role) {
    case Caller::Role::ServiceRole:
        return {QStringLiteral("service"), {}};
    case Caller::Role::Authenticated:
        return {QStringLiteral("user"), b.caller.userId};
    case Caller::Role::Anon:
        break;
    }
    // A bare or unknown apikey presents as anon only when it is the anon key.
    return {b.caller.claims.isEmpty() ? QStringLiteral("invalid") : QStringLiteral("anon"), {}};
}

} // namespace devstack
