/*
 * Serves the /auth/v1 endpoints: handle parses the body, picks the endpoint by path and method,
 * and passes on to one method that answers the request. Sign-up, password login and mail
 * verification end in startSession, which stores a session row and lets newSession make the token
 * pair; a refresh calls newSession for the session it already has. Endpoints for signed-in users
 * go through requireUser first, which ties the access token to a live session row. Users, sessions
 * and refresh tokens live in the store, and writes that belong together share one transaction that
 * is committed before the answer goes out.
 */
#include "backend/auth_service.h"

#include "backend/backend_store.h"
#include "backend/password_hasher.h"
#include "backend/pg_timestamp.h"
#include "devstack_options.h"
#include "http/mini_http_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

namespace devstack {

namespace {

// Counted in QString units by checkPassword, for sign-up and for password changes alike.
constexpr int minPasswordLength = 6;
// The least time between two recovery mails to one user; recover compares it with
// recovery_sent_at.
constexpr int recoveryMailIntervalSeconds = 60;

// Refresh, confirmation and recovery tokens are stored only as this hash. It has no salt on
// purpose of lookup: the hash of a presented token must equal the stored one for the WHERE clause
// to find the row.
QString tokenHash(const QString &token)
{
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The auth server writes times with a "Z".
QJsonValue authTime(const QVariant &stored)
{
    // A null column becomes JSON null, which lets userJson test for it and leave the field out.
    if (stored.isNull())
        return QJsonValue();
    QString text = PgTimestamp::display(stored.toString());
    // Drops the six characters of the zero offset: 10:00:00+00:00 becomes 10:00:00Z. Text with
    // another ending is passed on as it is.
    if (text.endsWith(QLatin1String("+00:00")))
        text = text.chopped(6) + QLatin1Char('Z');
    return text;
}

// Ids are kept and compared as text, so they need this one spelling, without braces.
QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

AuthService::AuthService(BackendStore &store, const Jwt &jwt, const ApiGateway &gateway, const DevstackOptions &options)
    : m_store(store), m_jwt(jwt), m_gateway(gateway), m_options(options)
{
}

// Writes the error body in one of two shapes, chosen by the request header. The fields of
// failure.extra go in first, so the fixed fields win if a name occurs in both.
void AuthService::fail(const HttpServerRequest &request, HttpResponder &responder, const Failure &failure) const
{
    // Clients that name an API version get {code, message}; older ones {code: <status>, error_code, msg}.
    QJsonObject body = failure.extra;
    if (!request.header("x-supabase-api-version").isEmpty()) {
        // Here code is the error's name as a string; in the older shape below the same key holds
        // the numeric HTTP status.
        body.insert(QStringLiteral("code"), failure.code);
        body.insert(QStringLiteral("message"), failure.message);
    } else {
        body.insert(QStringLiteral("code"), failure.status);
        body.insert(QStringLiteral("error_code"), failure.code);
        body.insert(QStringLiteral("msg"), failure.message);
    }
    // The error name also goes out as a header, the same for both body shapes.
    responder.respondJson(failure.status, compact(body), {{"x-sb-error-code", failure.code.toUtf8()}});
}

void AuthService::fail(const HttpServerRequest &request, HttpResponder &responder, int status, const QString &code,
                       const QString &message) const
{
    fail(request, responder, Failure{status, code, message, {}});
}

void AuthService::handle(const HttpServerRequest &request, HttpResponder &responder)
{
    // Expects a path that begins with /auth/v1 and cuts its 8 characters without checking them:
    // /auth/v1/token becomes /token.
    const QString path = request.path.mid(QStringLiteral("/auth/v1").size());
    const QByteArray &method = request.method;

    QJsonObject body;
    // For other methods body stays an empty object, so a GET handler sees no fields and has to
    // look at the query.
    if (method == "POST" || method == "PUT") {
        QJsonParseError error;
        // An empty body counts as {}, so a POST without content, such as a logout, is not refused
        // as bad JSON. Valid JSON that is not an object, such as an array, is refused.
        const QJsonDocument doc = QJsonDocument::fromJson(request.body.isEmpty() ? QByteArray("{}") : request.body, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            fail(request, responder, 400, QStringLiteral("bad_json"),
                 QStringLiteral("Could not parse request body as JSON: %1").arg(error.error != QJsonParseError::NoError ? error.errorString() : QStringLiteral("not an object")));
            return;
        }
        body = doc.object();
    }

    // Returns nothing, like the handlers, so it can stand in a return statement or in the other
    // half of a conditional expression.
    auto notAllowed = [&] { fail(request, responder, 405, QStringLiteral("method_not_allowed"), QStringLiteral("Method Not Allowed")); };

    if (path == QLatin1String("/token")) {
        if (method != "POST")
            return notAllowed();
        // The grant type is read from the query, while the credentials come from the JSON body.
        const QString grant = request.query.queryItemValue(QStringLiteral("grant_type"));
        if (grant == QLatin1String("password"))
            return passwordGrant(request, responder, body);
        if (grant == QLatin1String("refresh_token"))
            return refreshGrant(request, responder, body);
        return fail(request, responder, 400, QStringLiteral("validation_failed"), QStringLiteral("unsupported_grant_type"));
    }
    if (path == QLatin1String("/signup"))
        return method == "POST" ? signUp(request, responder, body) : notAllowed();
    if (path == QLatin1String("/recover"))
        return method == "POST" ? recover(request, responder, body) : notAllowed();
    if (path == QLatin1String("/verify")) {
        // GET serves the link in a mail, which carries its token in the query; POST can carry it
        // in the body.
        if (method != "GET" && method != "POST")
            return notAllowed();
        return verify(request, responder, body);
    }
    if (path == QLatin1String("/user")) {
        if (method != "GET" && method != "PUT")
            return notAllowed();
        Caller caller;
        // When this gives no user, requireUser has already answered, so a second answer must not
        // follow.
        const auto user = requireUser(request, responder, &caller);
        if (!user)
            return;
        if (method == "GET")
            return responder.respondJson(200, compact(userJson(*user)));
        return updateUser(request, responder, body, *user, caller);
    }
    if (path == QLatin1String("/logout")) {
        if (method != "POST")
            return notAllowed();
        Caller caller;
        // Only the caller is needed here: logout works on its user and session ids.
        if (!requireUser(request, responder, &caller))
            return;
        return logout(request, responder, caller);
    }
    // Another method on this path or on /settings falls through to the 404 at the end, not to a
    // 405.
    if (path == QLatin1String("/health") && method == "GET")
        return responder.respondJson(200, R"({"version":"devstack","name":"GoTrue","description":"local stand-in of the auth server"})");
    if (path == QLatin1String("/settings") && method == "GET") {
        // mailer_autoconfirm is the opposite of confirmEmail, the option signUp uses to choose
        // between sending a mail and starting a session at once.
        const QJsonObject settings{{QStringLiteral("external"), QJsonObject{{QStringLiteral("email"), true}}},
                                   {QStringLiteral("disable_signup"), false},
                                   {QStringLiteral("mailer_autoconfirm"), !m_options.confirmEmail}};
        return responder.respondJson(200, compact(settings));
    }
    fail(request, responder, 404, QStringLiteral("not_found"), QStringLiteral("Not Found"));
}

// Builds the address that a mail carries; its two query items are the ones verify reads. It starts
// from m_baseUrl, which must be set before a mail is recorded. Both arguments go into one arg
// call, so a percent sequence inside the token is not taken for a placeholder.
QString AuthService::verifyLink(const QString &token, const char *type) const
{
    QUrl link = m_baseUrl;
    link.setPath(QStringLiteral("/auth/v1/verify"));
    link.setQuery(QStringLiteral("token=%1&type=%2").arg(token, QLatin1String(type)));
    return link.toString();
}

bool AuthService::isValidEmail(const QString &email)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)"));
    return email.size() <= 255 && pattern.match(email).hasMatch();
}

// Gives nothing when the password is acceptable, otherwise the failure to send. Five characters
// are refused with 422, six pass; the extra object names the reason in a form a client can read.
std::optional<AuthService::Failure> AuthService::checkPassword(const QString &password)
{
    if (password.size() < minPasswordLength) {
        return Failure{422, QStringLiteral("weak_password"),
                       QStringLiteral("Password should be at least %1 characters.").arg(minPasswordLength),
                       QJsonObject{{QStringLiteral("weak_password"),
                                    QJsonObject{{QStringLiteral("reasons"), QJsonArray{QStringLiteral("length")}}}}}};
    }
    return std::nullopt;
}

// Reads the row afresh on each call. Handlers use it again after a write, so that their answer
// shows the stored state.
std::optional<QVariantMap> AuthService::userById(const QString &id)
{
    const auto rows = m_store.query(QStringLiteral("SELECT * FROM auth_users WHERE id = ?"), {id});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

// Trims and lower-cases before the lookup, which matches addresses stored in lower case.
std::optional<QVariantMap> AuthService::userByEmail(const QString &email)
{
    const auto rows = m_store.query(QStringLiteral("SELECT * FROM auth_users WHERE email = ?"), {email.trimmed().toLower()});
    if (rows.isEmpty())
        return std::nullopt;
    return rows.first();
}

// Inserts a user whose address counts as confirmed from createdAt on, so that passwordGrant
// accepts the account without a mail. It checks neither the address nor the password length and
// opens no session; the caller supplies a fresh id and an address that is already trimmed.
void AuthService::createUser(const QString &id, const QString &email, const QString &password, const QString &createdAt)
{
    const QJsonObject metadata{{QStringLiteral("sub"), id},
                               {QStringLiteral("email"), email},
                               {QStringLiteral("email_verified"), true},
                               {QStringLiteral("phone_verified"), false}};
    m_store.execute(
        QStringLiteral("INSERT INTO auth_users(id, email, password_hash, user_metadata, created_at, updated_at, email_confirmed_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {id, email.toLower(), PasswordHasher::hash(password), QString::fromUtf8(compact(metadata)), createdAt, createdAt, createdAt});
}

// Turns an auth_users row into the user object sent to clients. Fields are picked one by one, so
// the password hash and the token hashes in the row stay out of the answer.
QJsonObject AuthService::userJson(const QVariantMap &row) const
{
    const QString id = row.value(QStringLiteral("id")).toString();
    const QString email = row.value(QStringLiteral("email")).toString();
    // Text that does not parse as a JSON object gives an empty object here, not an error.
    const QJsonObject metadata = QJsonDocument::fromJson(row.value(QStringLiteral("user_metadata")).toString().toUtf8()).object();
    const QJsonValue created = authTime(row.value(QStringLiteral("created_at")));
    const QJsonValue updated = authTime(row.value(QStringLiteral("updated_at")));
    const QJsonValue confirmed = authTime(row.value(QStringLiteral("email_confirmed_at")));
    const QJsonValue lastSignIn = authTime(row.value(QStringLiteral("last_sign_in_at")));
    // The identity id is a version 5 UUID made from the user id and a fixed name, so the same user
    // gets the same one in every answer without it being stored. A user id that is not a UUID is
    // used unchanged.
    const QJsonObject identity{{QStringLiteral("identity_id"), QUuid::fromString(id).isNull() ? id : QUuid::createUuidV5(QUuid::fromString(id), QStringLiteral("email")).toString(QUuid::WithoutBraces)},
                               {QStringLiteral("id"), id},
                               {QStringLiteral("user_id"), id},
                               {QStringLiteral("identity_data"), metadata},
                               {QStringLiteral("provider"), QStringLiteral("email")},
                               {QStringLiteral("last_sign_in_at"), lastSignIn.isNull() ? created : lastSignIn},
                               {QStringLiteral("created_at"), created},
                               {QStringLiteral("updated_at"), updated},
                               {QStringLiteral("email"), email}};
    QJsonObject user{{QStringLiteral("id"), id},
                     {QStringLiteral("aud"), QStringLiteral("authenticated")},
                     {QStringLiteral("role"), QStringLiteral("authenticated")},
                     {QStringLiteral("email"), email},
                     {QStringLiteral("phone"), QString()},
                     {QStringLiteral("app_metadata"), QJsonObject{{QStringLiteral("provider"), QStringLiteral("email")},
                                                                  {QStringLiteral("providers"), QJsonArray{QStringLiteral("email")}}}},
                     {QStringLiteral("user_metadata"), metadata},
                     {QStringLiteral("identities"), QJsonArray{identity}},
                     {QStringLiteral("created_at"), created},
                     {QStringLiteral("updated_at"), updated},
                     {QStringLiteral("is_anonymous"), false}};
    // Unconfirmed users lack both keys rather than having them as null; both carry the same time.
    if (!confirmed.isNull()) {
        user.insert(QStringLiteral("email_confirmed_at"), confirmed);
        user.insert(QStringLiteral("confirmed_at"), confirmed);
    }
    if (!lastSignIn.isNull())
        user.insert(QStringLiteral("last_sign_in_at"), lastSignIn);
    // The remaining times follow the same rule: the key is there only when the column has a value.
    const QJsonValue sent = authTime(row.value(QStringLiteral("confirmation_sent_at")));
    if (!sent.isNull())
        user.insert(QStringLiteral("confirmation_sent_at"), sent);
    const QJsonValue recoverySent = authTime(row.value(QStringLiteral("recovery_sent_at")));
    if (!recoverySent.isNull())
        user.insert(QStringLiteral("recovery_sent_at"), recoverySent);
    return user;
}

// Returns the token in clear, the only time it is available, since the row keeps just its hash.
// The row is tied to the session, which lets refreshGrant and logout end a session's tokens
// together.
QString AuthService::issueRefreshToken(const QString &sessionId, const QString &userId)
{
    const QString token = PasswordHasher::randomToken(18);
    m_store.execute(QStringLiteral("INSERT INTO auth_refresh_tokens(token_hash, session_id, user_id, created_at) VALUES (?, ?, ?, ?)"),
                         {tokenHash(token), sessionId, userId, PgTimestamp::now()});
    return token;
}

// Makes the answer of a login or refresh: a signed access token, a new refresh token and the user.
// It writes the refresh token row but no session row, so the session must exist already, or
// requireUser will refuse the access token. Callers run it inside their transaction.
QJsonObject AuthService::newSession(const QVariantMap &user, const QString &sessionId)
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // One clock reading serves iat, exp and the amr timestamp, so they agree: with a lifetime of
    // 3600, exp is exactly iat + 3600, and expires_at in the answer equals exp.
    const qint64 expiresAt = now + m_options.tokenLifetimeSeconds;
    const QString userId = user.value(QStringLiteral("id")).toString();
    const QJsonObject userObject = userJson(user);
    QUrl issuer = m_baseUrl;
    issuer.setPath(QStringLiteral("/auth/v1"));
    // ApiGateway::callerFrom reads role, sub, email and session_id back out of these claims, and
    // requireUser needs both sub and session_id. Renaming one of them would lock out the tokens
    // issued here.
    const QJsonObject claims{{QStringLiteral("iss"), issuer.toString()},
                             {QStringLiteral("sub"), userId},
                             {QStringLiteral("aud"), QStringLiteral("authenticated")},
                             {QStringLiteral("exp"), expiresAt},
                             {QStringLiteral("iat"), now},
                             {QStringLiteral("email"), user.value(QStringLiteral("email")).toString()},
                             {QStringLiteral("phone"), QString()},
                             {QStringLiteral("app_metadata"), userObject.value(QStringLiteral("app_metadata"))},
                             {QStringLiteral("user_metadata"), userObject.value(QStringLiteral("user_metadata"))},
                             {QStringLiteral("role"), QStringLiteral("authenticated")},
                             {QStringLiteral("aal"), QStringLiteral("aal1")},
                             {QStringLiteral("amr"), QJsonArray{QJsonObject{{QStringLiteral("method"), QStringLiteral("password")},
                                                                            {QStringLiteral("timestamp"), now}}}},
                             {QStringLiteral("session_id"), sessionId},
                             {QStringLiteral("is_anonymous"), false}};
    return QJsonObject{{QStringLiteral("access_token"), m_jwt.sign(claims)},
                       {QStringLiteral("token_type"), QStringLiteral("bearer")},
                       {QStringLiteral("expires_in"), m_options.tokenLifetimeSeconds},
                       {QStringLiteral("expires_at"), expiresAt},
                       {QStringLiteral("refresh_token"), issueRefreshToken(sessionId, userId)},
                       {QStringLiteral("user"), userObject}};
}

// Opens a new session for a user and returns its tokens. It makes several writes and commits none
// of them; the caller holds the transaction.
QJsonObject AuthService::startSession(const QVariantMap &user)
{
    const QString sessionId = newUuid();
    const QString now = PgTimestamp::now();
    const QString userId = user.value(QStringLiteral("id")).toString();
    m_store.execute(QStringLiteral("INSERT INTO auth_sessions(id, user_id, created_at) VALUES (?, ?, ?)"), {sessionId, userId, now});
    m_store.execute(QStringLiteral("UPDATE auth_users SET last_sign_in_at = ? WHERE id = ?"), {now, userId});
    // The row passed in was read before the update, so the new sign-in time is put into a copy.
    // Otherwise the user object would show the previous sign-in, or none on the first login.
    QVariantMap fresh = user;
    fresh.insert(QStringLiteral("last_sign_in_at"), now);
    return newSession(fresh, sessionId);
}

void AuthService::passwordGrant(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body)
{
    // The same normalising as at sign-up, so the spelling typed by the user does not matter.
    const QString email = body.value(QStringLiteral("email")).toString().trimmed().toLower();
    const QString password = body.value(QStringLiteral("password")).toString();
    // A phone number without an address gets past this check, but the lookup below still goes by
    // address.
    if (email.isEmpty() && body.value(QStringLiteral("phone")).toString().isEmpty())
        return fail(request, responder, 400, QStringLiteral("validation_failed"), QStringLiteral("missing email or phone"));
    const auto user = userByEmail(email);
    // An unknown address and a wrong password get the same answer, so the answer does not tell
    // which of the two was wrong. The user test comes first, as there is no hash to compare
    // without a row.
    if (!user || !PasswordHasher::verify(password, user->value(QStringLiteral("password_hash")).toString())) {
        return fail(request, responder, 400, QStringLiteral("invalid_credentials"), QStringLiteral("Invalid login credentials"));
    }
    // Tested after the password, so only someone who knows it learns that the address is
    // unconfirmed.
    if (user->value(QStringLiteral("email_confirmed_at")).isNull())
        return fail(request, responder, 400, QStringLiteral("email_not_confirmed"), QStringLiteral("Email not confirmed"));
    BackendStore::Transaction transaction(m_store);
    const QJsonObject session = startSession(*user);
    // Committed before the answer, so a client does not hold tokens whose rows are not yet stored.
    transaction.commit();
    responder.respondJson(200, compact(session));
}

// Swaps a refresh token for a new pair within the same session. Each token works once: it is
// marked as revoked rather than deleted, because the remaining row is what reveals a second use.
void AuthService::refreshGrant(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body)
{
    const QString token = body.value(QStringLiteral("refresh_token")).toString();
    if (token.isEmpty())
        return fail(request, responder, 400, QStringLiteral("validation_failed"), QStringLiteral("Refresh Token is missing"));
    // Opened before the lookup, so that reading the revoked flag and setting it belong to one
    // transaction.
    BackendStore::Transaction transaction(m_store);
    const auto rows = m_store.query(QStringLiteral("SELECT * FROM auth_refresh_tokens WHERE token_hash = ?"), {tokenHash(token)});
    if (rows.isEmpty()) {
        return fail(request, responder, 400, QStringLiteral("refresh_token_not_found"),
                    QStringLiteral("Invalid Refresh Token: Refresh Token Not Found"));
    }
    const QString sessionId = rows.first().value(QStringLiteral("session_id")).toString();
    if (rows.first().value(QStringLiteral("revoked")).toInt() != 0) {
        // A spent token coming back means it leaked: the whole session goes, as the real server does.
        m_store.execute(QStringLiteral("UPDATE auth_refresh_tokens SET revoked = 1 WHERE session_id = ?"), {sessionId});
        // Say token A was swapped for B and A comes back: B is marked as revoked too, and the
        // session row goes. B then gets this same answer, and the session's access tokens fail in
        // requireUser before they expire.
        m_store.execute(QStringLiteral("DELETE FROM auth_sessions WHERE id = ?"), {sessionId});
        // This error path has to commit, since the revocation is the very thing it must leave
        // behind.
        transaction.commit();
        return fail(request, responder, 400, QStringLiteral("refresh_token_already_used"),
                    QStringLiteral("Invalid Refresh Token: Already Used"));
    }
    const bool sessionAlive = !m_store.query(QStringLiteral("SELECT id FROM auth_sessions WHERE id = ?"), {sessionId}).isEmpty();
    const auto user = userById(rows.first().value(QStringLiteral("user_id")).toString());
    // A token row alone is not enough: its session and its user must both still exist.
    if (!sessionAlive || !user)
        return fail(request, responder, 400, QStringLiteral("session_not_found"), QStringLiteral("Invalid Refresh Token: Session Expired"));
    // The old token is spent in the same transaction that issues its successor, so one commit
    // covers both.
    m_store.execute(QStringLiteral("UPDATE auth_refresh_tokens SET revoked = 1 WHERE token_hash = ?"), {tokenHash(token)});
    // The session id is carried over, so a refresh neither adds a session nor changes
    // last_sign_in_at.
    const QJsonObject session = newSession(*user, sessionId);
    transaction.commit();
    responder.respondJson(200, compact(session));
}

// Creates an account after checking address, password and duplicates, in that order. With
// confirmEmail on, the answer is the bare user object and a mail is recorded; with it off, the
// account is confirmed at once and the answer is a full session.
void AuthService::signUp(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body)
{
    const QString email = body.value(QStringLiteral("email")).toString().trimmed().toLower();
    const QString password = body.value(QStringLiteral("password")).toString();
    if (email.isEmpty())
        return fail(request, responder, 400, QStringLiteral("validation_failed"), QStringLiteral("To signup, please provide your email"));
    if (!isValidEmail(email))
        return fail(request, responder, 400, QStringLiteral("validation_failed"), QStringLiteral("Unable to validate email address: invalid format"));
    if (password.isEmpty())
        return fail(request, responder, 422, QStringLiteral("validation_failed"), QStringLiteral("Signup requires a valid password"));
    if (const auto weak = checkPassword(password))
        return fail(request, responder, *weak);
    if (userByEmail(email))
        return fail(request, responder, 422, QStringLiteral("user_already_exists"), QStringLiteral("User already registered"));

    const QString id = newUuid();
    const QString now = PgTimestamp::now();
    QJsonObject metadata = body.value(QStringLiteral("data")).toObject();
    // Set after the client's own data, so that these four keys override it. A client sending
    // email_verified as true still ends up with false while confirmEmail is on.
    metadata.insert(QStringLiteral("sub"), id);
    metadata.insert(QStringLiteral("email"), email);
    metadata.insert(QStringLiteral("email_verified"), !m_options.confirmEmail);
    metadata.insert(QStringLiteral("phone_verified"), false);

    BackendStore::Transaction transaction(m_store);
    if (m_options.confirmEmail) {
        // The clear token goes only into the mail and its link; the table gets the hash, which
        // verify looks up.
        const QString token = PasswordHasher::randomToken(24);
        // email_confirmed_at is left out of this insert. It stays null until verify sets it, and
        // passwordGrant refuses the login until then.
        m_store.execute(
            QStringLiteral("INSERT INTO auth_users(id, email, password_hash, user_metadata, created_at, updated_at, "
                           "confirmation_sent_at, confirmation_token) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
            {id, email, PasswordHasher::hash(password), QString::fromUtf8(compact(metadata)), now, now, now, tokenHash(token)});
        m_store.recordMail(QStringLiteral("signup"), email, QStringLiteral("Confirm Your Signup"), verifyLink(token, "signup"), token);
        transaction.commit();
        // The row is read back, so the answer comes from what was stored. It has no tokens, which
        // tells a client that confirmation is still to come.
        return responder.respondJson(200, compact(userJson(*userById(id))));
    }
    // The same time fills the created, updated and confirmed columns, and no token is needed.
    m_store.execute(
        QStringLiteral("INSERT INTO auth_users(id, email, password_hash, user_metadata, created_at, updated_at, email_confirmed_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?)"),
        {id, email, PasswordHasher::hash(password), QString::fromUtf8(compact(metadata)), now, now, now});
    // The user and the first session share one transaction, so they are committed together.
    const QJsonObject session = startSession(*userById(id));
    transaction.commit();
    responder.respondJson(200, compact(session));
}

// Records a recovery mail with a one-time token. The password stays as it is: following the link
// leads to verify, which opens a session, and that session can then set a new password through
// updateUser.
void AuthService::recover(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body)
{
    const QString email = body.value(QStringLiteral("email")).toString().trimmed().toLower();
    if (email.isEmpty())
        return fail(request, responder, 400, QStringLiteral("validation_failed"), QStringLiteral("Password recovery requires an email"));
    if (!isValidEmail(email))
        return fail(request, responder, 400, QStringLiteral("validation_failed"), QStringLiteral("Unable to validate email address: invalid format"));
    const auto user = userByEmail(email);
    if (!user)
        return responder.respondJson(200, "{}"); // unknown addresses look the same
    const QVariant lastSent = user->value(QStringLiteral("recovery_sent_at"));
    if (!lastSent.isNull()) {
        // The first 19 characters are the date and time down to the second; the fraction and the
        // offset are cut off and Z is added. This reads the stored time as UTC, so the column has
        // to hold UTC.
        const QDateTime sent = QDateTime::fromString(lastSent.toString().left(19) + QLatin1Char('Z'), Qt::ISODate);
        const qint64 age = sent.secsTo(QDateTime::currentDateTimeUtc());
        // Sent 45 seconds ago, the request is refused with 60 - 45 = 15 seconds to wait; at 60 it
        // passes. A negative age, when the stored time lies ahead of the clock, does not block
        // either.
        if (age >= 0 && age < recoveryMailIntervalSeconds) {
            return fail(request, responder, 429, QStringLiteral("over_email_send_rate_limit"),
                        QStringLiteral("For security purposes, you can only request this after %1 seconds.")
                            .arg(recoveryMailIntervalSeconds - age));
        }
    }
    const QString token = PasswordHasher::randomToken(24);
    BackendStore::Transaction transaction(m_store);
    // There is one column for the token, so a new mail overwrites the hash of the earlier one and
    // the earlier link stops working.
    m_store.execute(QStringLiteral("UPDATE auth_users SET recovery_token = ?, recovery_sent_at = ? WHERE id = ?"),
                         {tokenHash(token), PgTimestamp::now(), user->value(QStringLiteral("id"))});
    m_store.recordMail(QStringLiteral("recovery"), email, QStringLiteral("Reset Your Password"), verifyLink(token, "recovery"), token);
    transaction.commit();
    responder.respondJson(200, "{}");
}

// Redeems a token from a mail and signs the user in. It serves confirmation and recovery alike;
// the type only decides which column the token is looked up in.
void AuthService::verify(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body)
{
    QString type = body.value(QStringLiteral("type")).toString();
    QString token = body.value(QStringLiteral("token")).toString();
    // Body fields win and the query fills the gaps, each on its own, so a type in the body may go
    // with a token in the query.
    if (type.isEmpty())
        type = request.query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
    if (token.isEmpty())
        token = request.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    // A column name cannot be bound as a parameter, so it is put into the SQL text. It is one of
    // the two literals below and never text from the request; keep it so when adding a type.
    const char *column = nullptr;
    if (type == QLatin1String("signup") || type == QLatin1String("email"))
        column = "confirmation_token";
    else if (type == QLatin1String("recovery"))
        column = "recovery_token";
    if (!column)
        return fail(request, responder, 400, QStringLiteral("validation_failed"), QStringLiteral("Verify requires a verification type"));
    if (token.isEmpty())
        return fail(request, responder, 403, QStringLiteral("otp_expired"), QStringLiteral("Email link is invalid or has expired"));
    BackendStore::Transaction transaction(m_store);
    const auto rows = m_store.query(QStringLiteral("SELECT * FROM auth_users WHERE %1 = ?").arg(QLatin1String(column)), {tokenHash(token)});
    // A token that was already used ends here as well, because its column was set to null; the
    // answer is the same as for an unknown one.
    if (rows.isEmpty())
        return fail(request, responder, 403, QStringLiteral("otp_expired"), QStringLiteral("Email link is invalid or has expired"));
    const QString id = rows.first().value(QStringLiteral("id")).toString();
    // Clearing the column makes the token work once. COALESCE keeps an earlier confirmation time
    // and fills in the current time only if there was none, so a recovery link also confirms an
    // address that was still unconfirmed.
    m_store.execute(QStringLiteral("UPDATE auth_users SET %1 = NULL, email_confirmed_at = COALESCE(email_confirmed_at, ?) WHERE id = ?")
                             .arg(QLatin1String(column)),
                         {PgTimestamp::now(), id});
    // Read again after the update, so the user object in the answer has the confirmation time.
    const QJsonObject session = startSession(*userById(id));
    transaction.commit();
    responder.respondJson(200, compact(session));
}

// Finds the signed-in user behind a request. An empty result means that the error answer has been
// sent and caller was left alone; on success caller is filled and the user's row is returned.
std::optional<QVariantMap> AuthService::requireUser(const HttpServerRequest &request, HttpResponder &responder, Caller *caller)
{
    // Tested first because bearer would fall back to the apikey here. No header gives 401, a token
    // that fails a later check gives 403.
    if (request.header("authorization").isEmpty()) {
        fail(request, responder, 401, QStringLiteral("no_authorization"), QStringLiteral("This endpoint requires a valid Bearer token"));
        return std::nullopt;
    }
    const ApiGateway::Bearer bearer = m_gateway.bearer(request);
    switch (bearer.status) {
    case ApiGateway::Bearer::Status::Expired:
        fail(request, responder, 403, QStringLiteral("bad_jwt"),
             QStringLiteral("invalid JWT: unable to parse or verify signature, token has invalid claims: token is expired"));
        return std::nullopt;
    case ApiGateway::Bearer::Status::Invalid:
    // bearer reports Missing only when the header is empty, which was ruled out above; the case is
    // here to complete the switch.
    case ApiGateway::Bearer::Status::Missing:
        fail(request, responder, 403, QStringLiteral("bad_jwt"),
             QStringLiteral("invalid JWT: unable to parse or verify signature, %1").arg(bearer.problem));
        return std::nullopt;
    case ApiGateway::Bearer::Status::Ok:
        break;
    }
    // The project keys from ApiGateway are validly signed but have no sub claim, so they stop
    // here: they stand for no user.
    if (bearer.caller.userId.isEmpty()) {
        fail(request, responder, 403, QStringLiteral("bad_jwt"), QStringLiteral("invalid claim: missing sub claim"));
        return std::nullopt;
    }
    // A signed, unexpired token is still refused once its session row is gone, which is how logout
    // takes effect before the token expires. The user id is matched too, so the session must
    // belong to the token's user.
    if (bearer.caller.sessionId.isEmpty()
        || m_store.query(QStringLiteral("SELECT id FROM auth_sessions WHERE id = ? AND user_id = ?"),
                              {bearer.caller.sessionId, bearer.caller.userId}).isEmpty()) {
        fail(request, responder, 403, QStringLiteral("session_not_found"), QStringLiteral("Session from session_id claim in JWT does not exist"));
        return std::nullopt;
    }
    // The signature says nothing about the user still existing, so the row is looked up as well.
    auto user = userById(bearer.caller.userId);
    if (!user) {
        fail(request, responder, 403, QStringLiteral("user_not_found"), QStringLiteral("User from sub claim in JWT does not exist"));
        return std::nullopt;
    }
    *caller = bearer.caller;
    return user;
}

// Changes the password, the metadata or both in one transaction. The user row and the caller come
// from requireUser; a body with neither field changes nothing and just returns the user.
void AuthService::updateUser(const HttpServerRequest &request, HttpResponder &responder, const QJsonObject &body, const QVariantMap &user,
                             const Caller &caller)
{
    const QString id = user.value(QStringLiteral("id")).toString();
    // The mere presence of either key refuses the whole request, even if its value equals the
    // stored one, and before anything is written.
    if (body.contains(QStringLiteral("email")) || body.contains(QStringLiteral("phone"))) {
        return fail(request, responder, 422, QStringLiteral("validation_failed"),
                    QStringLiteral("Changing the e-mail address or phone is not available here"));
    }
    BackendStore::Transaction transaction(m_store);
    if (body.contains(QStringLiteral("password"))) {
        const QString password = body.value(QStringLiteral("password")).toString();
        if (const auto weak = checkPassword(password))
            return fail(request, responder, *weak);
        // The stored hash cannot be compared with a new hash directly, so the new password is
        // verified against the old hash.
        if (PasswordHasher::verify(password, user.value(QStringLiteral("password_hash")).toString())) {
            return fail(request, responder, 422, QStringLiteral("same_password"),
                        QStringLiteral("New password should be different from the old password."));
        }
        m_store.execute(QStringLiteral("UPDATE auth_users SET password_hash = ?, updated_at = ? WHERE id = ?"),
                             {PasswordHasher::hash(password), PgTimestamp::now(), id});
        // As the real service: the session that changed the password goes on,
        // every other session of the user ends.
        m_store.execute(QStringLiteral("DELETE FROM auth_refresh_tokens WHERE user_id = ? AND session_id <> ?"), {id, caller.sessionId});
        // With sessions S1 and S2, a change made from S1 removes S2 and its refresh tokens. The
        // access token of S2 then fails in requireUser, while S1 needs no new login.
        m_store.execute(QStringLiteral("DELETE FROM auth_sessions WHERE user_id = ? AND id <> ?"), {id, caller.sessionId});
    }
    // Anything but an object, a missing field included, leaves the metadata as it is.
    if (body.value(QStringLiteral("data")).isObject()) {
        QJsonObject metadata = QJsonDocument::fromJson(user.value(QStringLiteral("user_metadata")).toString().toUtf8()).object();
        const QJsonObject data = body.value(QStringLiteral("data")).toObject();
        // Merges key by key at the top level only: {a:1, b:2} with {b:3} gives {a:1, b:3}. A
        // nested object replaces the old one whole, and keys that are not sent stay.
        for (auto it = data.begin(); it != data.end(); ++it)
            metadata.insert(it.key(), it.value());
        m_store.execute(QStringLiteral("UPDATE auth_users SET user_metadata = ?, updated_at = ? WHERE id = ?"),
                             {QString::fromUtf8(compact(metadata)), PgTimestamp::now(), id});
    }
    transaction.commit();
    // The row passed in is out of date after the updates, so it is read again.
    responder.respondJson(200, compact(userJson(*userById(id))));
}

// Ends sessions by deleting their rows together with their refresh tokens. A later refresh then
// finds no token, and an access token of a deleted session is turned away by requireUser.
void AuthService::logout(const HttpServerRequest &request, HttpResponder &responder, const Caller &caller)
{
    const QString scope = request.query.queryItemValue(QStringLiteral("scope"));
    BackendStore::Transaction transaction(m_store);
    // No scope means global: every session of the user ends, the calling one included.
    if (scope.isEmpty() || scope == QLatin1String("global")) {
        m_store.execute(QStringLiteral("DELETE FROM auth_refresh_tokens WHERE user_id = ?"), {caller.userId});
        m_store.execute(QStringLiteral("DELETE FROM auth_sessions WHERE user_id = ?"), {caller.userId});
    } else if (scope == QLatin1String("local")) {
        // Ends the calling session only, so the user's other devices stay signed in.
        m_store.execute(QStringLiteral("DELETE FROM auth_refresh_tokens WHERE session_id = ?"), {caller.sessionId});
        m_store.execute(QStringLiteral("DELETE FROM auth_sessions WHERE id = ?"), {caller.sessionId});
    } else if (scope == QLatin1String("others")) {
        // The reverse of local: the calling session is the one that stays.
        m_store.execute(QStringLiteral("DELETE FROM auth_refresh_tokens WHERE user_id = ? AND session_id <> ?"), {caller.userId, caller.sessionId});
        m_store.execute(QStringLiteral("DELETE FROM auth_sessions WHERE user_id = ? AND id <> ?"), {caller.userId, caller.sessionId});
    } else {
        // An unknown scope is refused without any delete having run.
        return fail(request, responder, 400, QStringLiteral("validation_failed"),
                    QStringLiteral("Unsupported logout scope \"%1\"").arg(scope));
    }
    transaction.commit();
    // 204 has no body, so a client must not expect JSON here.
    responder.respond(204);
}

} // namespace devstack
