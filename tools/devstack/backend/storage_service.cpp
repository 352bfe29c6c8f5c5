/*
 * Stores, serves and deletes uploaded files as rows of storage_objects, over HTTP. A request path
 * is cut into route, bucket and object name; public reads go straight to download, while other
 * requests first have their bearer token examined. Uploads and deletions then decide by caller and
 * stored owner. Errors are answered through one helper that puts the real code in the body. The
 * database is the only state kept between requests.
 */
#include "backend/storage_service.h"

#include "backend/backend_store.h"
#include "backend/pg_timestamp.h"
#include "http/mini_http_server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUuid>

namespace devstack {

namespace {

const QString objectPrefix = QStringLiteral("/storage/v1/object/");

// The storage server's own rule for object names.
bool isValidKey(const QString &name)
{
    // With the Unicode option \w takes letters of any script, so "fóto 1.png" passes, while
    // "a#b.png" does not because # is not listed.
    static const QRegularExpression pattern(QStringLiteral(R"(^(\w|/|!|-|\.|\*|'|\(|\)| |&|\$|@|=|;|:|\+|,|\?)*$)"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    // The pattern's star would accept an empty name and its slash a leading one, so both are
    // refused separately.
    return !name.isEmpty() && !name.startsWith(QLatin1Char('/')) && pattern.match(name).hasMatch();
}

// Form uploads carry the file in a multipart body; raw uploads are the body itself.
bool fromMultipart(const QByteArray &contentType, const QByteArray &body, QByteArray *data, QByteArray *type)
{
    const int at = contentType.indexOf("boundary=");
    if (at < 0)
        return false;
    // Cuts off later parameters and then the optional quotes: boundary="abc"; charset=x gives abc,
    // and the delimiter below becomes --abc.
    QByteArray boundary = contentType.mid(at + 9).split(';').first().trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        // Skips the line break after the delimiter, so the part's headers start here.
        const qsizetype headStart = pos + delimiter.size() + 2;
        const qsizetype headEnd = body.indexOf("\r\n\r\n", headStart);
        // Also ends the search at the closing delimiter, after which no blank line follows.
        if (headEnd < 0)
            return false;
        // The line break before a delimiter belongs to the delimiter, not to the file. Searching
        // from headEnd + 4 lets an empty file match at once, giving a length of next - headEnd - 4
        // = 0.
        const qsizetype next = body.indexOf("\r\n" + delimiter, headEnd + 4);
        if (next < 0)
            return false;
        const QByteArray head = body.mid(headStart, headEnd - headStart);
        // The first part with a file name or an empty field name is taken as the file; ordinary
        // form fields are passed over.
        if (head.toLower().contains("filename=") || head.toLower().contains("name=\"\"")) {
            *data = body.mid(headEnd + 4, next - headEnd - 4);
            // Without a Content-Type line the type is left as it was, and upload then falls back
            // to its default.
            for (const QByteArray &line : head.split('\n'))
                if (line.trimmed().toLower().startsWith("content-type:"))
                    *type = line.mid(line.indexOf(':') + 1).trimmed();
            return true;
        }
        // Steps over the line break so that pos is on the delimiter again, as the loop's start
        // expects.
        pos = next + 2;
    }
    return false;
}

} // namespace

StorageService::StorageService(BackendStore &store, const ApiGateway &gateway) : m_store(store), m_gateway(gateway) {}

// Has to agree with the public branch of handle, which serves the same methods under the same
// prefix without looking at a token.
bool StorageService::isPublicRead(const HttpServerRequest &request)
{
    return (request.method == "GET" || request.method == "HEAD") && request.path.startsWith(objectPrefix + QStringLiteral("public/"));
}

bool StorageService::isKnownBucket(const QString &bucket)
{
    return bucket == QLatin1String("avatars");
}

// The HTTP status is 400 whatever went wrong; the specific code is text in the body. A missing
// object is thus HTTP 400 with statusCode "404", and clients must read the body to tell errors
// apart.
void StorageService::fail(HttpResponder &responder, const QString &statusCode, const QString &error, const QString &message)
{
    const QJsonObject body{{QStringLiteral("statusCode"), statusCode},
                           {QStringLiteral("error"), error},
                           {QStringLiteral("message"), message}};
    responder.respondJson(400, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Writes directly, leaving checks of bucket, key, size and permission to its caller. If the object
// exists, its id and created_at stay while the rest, owner included, is replaced. The conflict
// clause needs a unique index over bucket and name.
void StorageService::putObject(const QString &bucket, const QString &name, const QByteArray &data, const QString &contentType,
                               const QString &owner)
{
    // Taken once, so a new row has equal creation and update times.
    const QString now = PgTimestamp::now();
    m_store.execute(
        QStringLiteral("INSERT INTO storage_objects(id, bucket, name, owner, content_type, cache_control, data, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(bucket, name) DO UPDATE SET owner = excluded.owner, "
                       "content_type = excluded.content_type, cache_control = excluded.cache_control, data = excluded.data, "
                       "updated_at = excluded.updated_at"),
        {QUuid::createUuid().toString(QUuid::WithoutBraces), bucket, name, owner.isEmpty() ? QVariant() : QVariant(owner), contentType,
         QStringLiteral("max-age=3600"), data, now, now});
}

void StorageService::handle(const HttpServerRequest &request, HttpResponder &responder)
{
    if (!request.path.startsWith(objectPrefix)) {
        fail(responder, QStringLiteral("404"), QStringLiteral("not_found"), QStringLiteral("Route not found"));
        return;
    }
    // For /storage/v1/object/public/avatars/u1/a.png this is public/avatars/u1/a.png; dropping the
    // 7 characters of the route leaves bucket avatars and name u1/a.png.
    QString rest = request.path.mid(objectPrefix.size());
    const bool publicRoute = rest.startsWith(QLatin1String("public/"));
    const bool authenticatedRoute = rest.startsWith(QLatin1String("authenticated/"));
    if (publicRoute)
        rest = rest.mid(7);
    else if (authenticatedRoute)
        rest = rest.mid(14);
    // Only the first slash separates, so names may contain folders. Without one the name is empty,
    // which upload refuses as an invalid key.
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QString bucket = slash < 0 ? rest : rest.left(slash);
    const QString name = slash < 0 ? QString() : rest.mid(slash + 1);

    // Answered before the token is read, so an expired session doesn't stop public files from
    // loading.
    if (publicRoute) {
        if (request.method != "GET" && request.method != "HEAD")
            return fail(responder, QStringLiteral("405"), QStringLiteral("Method Not Allowed"), QStringLiteral("Method Not Allowed"));
        return download(request, responder, bucket, name);
    }
    // An expired or invalid token is refused even for reads on this route. Other outcomes go on,
    // and upload and remove judge the caller themselves.
    const ApiGateway::Bearer bearer = m_gateway.bearer(request);
    if (bearer.status == ApiGateway::Bearer::Status::Expired)
        return fail(responder, QStringLiteral("403"), QStringLiteral("Unauthorized"), QStringLiteral("\"exp\" claim timestamp check failed"));
    if (bearer.status == ApiGateway::Bearer::Status::Invalid)
        return fail(responder, QStringLiteral("403"), QStringLiteral("Unauthorized"), QStringLiteral("invalid signature"));
    // Upload and remove rely on this check and don't repeat it.
    if (!isKnownBucket(bucket))
        return fail(responder, QStringLiteral("404"), QStringLiteral("Bucket not found"), QStringLiteral("Bucket not found"));
    if (request.method == "POST" || request.method == "PUT")
        return upload(request, responder, bucket, name);
    if (request.method == "GET" || request.method == "HEAD")
        return download(request, responder, bucket, name); // the bucket is public: anyone may read
    if (request.method == "DELETE")
        return remove(request, responder, bucket, name);
    fail(responder, QStringLiteral("405"), QStringLiteral("Method Not Allowed"), QStringLiteral("Method Not Allowed"));
}

void StorageService::upload(const HttpServerRequest &request, HttpResponder &responder, const QString &bucket, const QString &name)
{
    // Reads the token a second time; handle has already turned away expired and invalid ones.
    const Caller caller = m_gateway.bearer(request).caller;
    if (!isValidKey(name))
        return fail(responder, QStringLiteral("400"), QStringLiteral("InvalidKey"), QStringLiteral("Invalid key: %1").arg(name));
    if (!caller.isUser() && !caller.isService())
        return fail(responder, QStringLiteral("403"), QStringLiteral("Unauthorized"), QStringLiteral("new row violates row-level security policy"));

    // Right for a raw upload as it stands; for a form, both variables are replaced by the file
    // part's content and type.
    QByteArray data = request.body;
    QByteArray type = request.header("content-type");
    if (type.toLower().startsWith("multipart/form-data")) {
        QByteArray partType;
        if (!fromMultipart(type, request.body, &data, &partType))
            return fail(responder, QStringLiteral("400"), QStringLiteral("InvalidRequest"), QStringLiteral("No file found in the form"));
        type = partType;
    }
    if (type.isEmpty())
        type = "text/plain;charset=UTF-8"; // what the service assumes
    // Measured after unpacking, so form framing doesn't count, and an object of exactly the
    // maximum size is accepted.
    if (data.size() > maxObjectSize)
        return fail(responder, QStringLiteral("413"), QStringLiteral("Payload too large"), QStringLiteral("The object exceeded the maximum allowed size"));

    // PUT implies replacing; POST needs the header, otherwise an existing name is answered as a
    // duplicate.
    const bool upsert = request.header("x-upsert").toLower() == "true" || request.method == "PUT";
    const auto existing = m_store.query(QStringLiteral("SELECT id, owner FROM storage_objects WHERE bucket = ? AND name = ?"), {bucket, name});
    if (!existing.isEmpty()) {
        if (!upsert)
            return fail(responder, QStringLiteral("409"), QStringLiteral("Duplicate"), QStringLiteral("The resource already exists"));
        // Only the owner or the service role may replace an object. A row without an owner reads
        // as an empty string, which matches no real user id.
        if (!caller.isService() && existing.first().value(QStringLiteral("owner")).toString() != caller.userId)
            return fail(responder, QStringLiteral("403"), QStringLiteral("Unauthorized"), QStringLiteral("new row violates row-level security policy"));
    }
    const QByteArray cacheControl = request.header("cache-control");
    const QString now = PgTimestamp::now();
    QString id;
    if (existing.isEmpty()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        // A caller without a user id stores NULL as owner; it takes an explicit empty QVariant,
        // since an empty string would be bound as text.
        m_store.execute(
            QStringLiteral("INSERT INTO storage_objects(id, bucket, name, owner, content_type, cache_control, data, created_at, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {id, bucket, name, caller.userId.isEmpty() ? QVariant() : QVariant(caller.userId), QString::fromLatin1(type),
             cacheControl.isEmpty() ? QStringLiteral("max-age=3600") : QString::fromLatin1(cacheControl), data, now, now});
    } else {
        // Replacing keeps id, owner and created_at, so a service upload over a user's file leaves
        // it with that user.
        id = existing.first().value(QStringLiteral("id")).toString();
        m_store.execute(QStringLiteral("UPDATE storage_objects SET content_type = ?, cache_control = ?, data = ?, updated_at = ? "
                                            "WHERE bucket = ? AND name = ?"),
                             {QString::fromLatin1(type), cacheControl.isEmpty() ? QStringLiteral("max-age=3600") : QString::fromLatin1(cacheControl),
                              data, now, bucket, name});
    }
    const QJsonObject body{{QStringLiteral("Id"), id}, {QStringLiteral("Key"), bucket + QLatin1Char('/') + name}};
    responder.respondJson(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

void StorageService::download(const HttpServerRequest &request, HttpResponder &responder, const QString &bucket, const QString &name)
{
    // Needed here too, because the public route arrives before handle's own bucket check.
    if (!isKnownBucket(bucket))
        return fail(responder, QStringLiteral("404"), QStringLiteral("Bucket not found"), QStringLiteral("Bucket not found"));
    const auto rows = m_store.query(
        QStringLiteral("SELECT content_type, cache_control, data, updated_at FROM storage_objects WHERE bucket = ? AND name = ?"), {bucket, name});
    if (rows.isEmpty())
        return fail(responder, QStringLiteral("404"), QStringLiteral("not_found"), QStringLiteral("Object not found"));
    const QVariantMap &row = rows.first();
    const QByteArray data = row.value(QStringLiteral("data")).toByteArray();
    // Derived from the content alone, so uploading identical bytes again keeps clients' cached
    // copies valid.
    const QByteArray etag = '"' + QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex() + '"';
    // The first 19 characters are date and time to the second; fraction and offset are cut off.
    // The header below labels the result GMT, so the stored time must be UTC.
    const QDateTime modified = QDateTime::fromString(row.value(QStringLiteral("updated_at")).toString().left(19), Qt::ISODate);
    // The C locale keeps day and month names English, as HTTP dates require, whatever the system
    // language.
    HttpHeaders headers{{"Content-Type", row.value(QStringLiteral("content_type")).toString().toLatin1()},
                        {"Cache-Control", row.value(QStringLiteral("cache_control")).toString().toLatin1()},
                        {"ETag", etag},
                        {"Last-Modified", QLocale::c().toString(QDateTime(modified.date(), modified.time(), Qt::UTC),
                                                                QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1()}};
    // Compares the whole header text, so a list of tags or a weak W/ tag gets the full body.
    if (request.header("if-none-match") == etag) {
        responder.respond(304, {}, headers);
        return;
    }
    responder.respond(200, data, headers);
}

void StorageService::remove(const HttpServerRequest &request, HttpResponder &responder, const QString &bucket, const QString &name)
{
    const Caller caller = m_gateway.bearer(request).caller;
    const auto rows = m_store.query(QStringLiteral("SELECT owner FROM storage_objects WHERE bucket = ? AND name = ?"), {bucket, name});
    // Comes first because the permission check needs the owner from the row.
    if (rows.isEmpty())
        return fail(responder, QStringLiteral("404"), QStringLiteral("not_found"), QStringLiteral("Object not found"));
    // The isUser test matters for rows without an owner: an anonymous caller's empty id would
    // otherwise equal the empty owner and pass.
    if (!caller.isService() && (!caller.isUser() || rows.first().value(QStringLiteral("owner")).toString() != caller.userId))
        return fail(responder, QStringLiteral("403"), QStringLiteral("Unauthorized"), QStringLiteral("new row violates row-level security policy"));
    m_store.execute(QStringLiteral("DELETE FROM storage_objects WHERE bucket = ? AND name = ?"), {bucket, name});
    responder.respondJson(200, R"({"message":"Successfully deleted"})");
}

} // namespace devstack
