/*
 * Runs a devstack inside the test process and sends it blocking HTTP requests. The helpers come in
 * two layers: call() adds the key, bearer and content type a backend request carries, and get(),
 * send() and upload() fill in its fields, while raw() sends just what it is given. Every request
 * goes to the base address of the current devstack, so one must be running. The parsing helpers
 * record a test failure on an unexpected body but still return a value, so the test carries on.
 */
#include "devstack_fixture.h"

#include "utilities/async.h"

#include <QJsonDocument>
#include "fixtures/test_namespaces.h"

void DevstackTest::SetUp()
{
    ASSERT_TRUE(m_state.isValid());
    startDevstack();
}

// Runs before the members are destroyed, so the devstack is gone by the time the temporary folder
// is deleted.
void DevstackTest::TearDown()
{
    stopDevstack();
}

// Replaces any running devstack but keeps the state folder, so stored data can be seen across a
// restart. References obtained from devstack() earlier become invalid. A failed start ends only
// this function; a test that calls it directly continues.
void DevstackTest::startDevstack(const std::function<void(DevstackOptions &)> &configure)
{
    stopDevstack();
    DevstackOptions options = DevstackOptions::defaults();
    options.stateDir = m_state.path();
    options.port = 0;
    // Runs after the defaults are filled in, so the caller can override even the folder and the
    // port.
    if (configure)
        configure(options);
    m_devstack = std::make_unique<Devstack>(options);
    QString error;
    ASSERT_TRUE(m_devstack->start(&error)) << error.toStdString();
}

// Does nothing when no devstack exists, so it may be called repeatedly.
void DevstackTest::stopDevstack()
{
    if (m_devstack)
        m_devstack->stop();
    m_devstack.reset();
}

HttpResponse DevstackTest::call(Call c)
{
    HttpRequest request;
    request.method = c.method;
    // Joined as encoded bytes so that escapes in the path, such as %2F, are not encoded twice. The
    // path must begin with a slash.
    request.url = QUrl::fromEncoded(m_devstack->baseUrl().toEncoded() + c.path.toUtf8());
    request.body = c.body;
    request.timeout = c.timeout;
    request.setHeader("apikey", (c.apiKey ? *c.apiKey : m_devstack->anonKey()).toUtf8());
    if (c.bearer)
        request.setHeader("Authorization", "Bearer " + c.bearer->toUtf8());
    if (!c.body.isEmpty())
        request.setHeader("Content-Type", "application/json;charset=UTF-8");
    for (const auto &[name, value] : c.headers)
        request.setHeader(name, value);
    // An apiKey left unset means the anon key, while an empty one means no header at all. This
    // comes last, so it also removes an apikey given among the extra headers.
    if (c.apiKey && c.apiKey->isEmpty())
        request.removeHeader("apikey");
    HttpClient client;
    // Waits for the answer, which keeps the local client alive long enough. HTTP error statuses
    // are returned; a time-out or lost connection throws NetworkError.
    return blockOn(client.send(request));
}

HttpResponse DevstackTest::get(const QString &path, const std::optional<QString> &bearer, QList<QPair<QByteArray, QByteArray>> headers)
{
    Call c;
    c.path = path;
    c.bearer = bearer;
    c.headers = std::move(headers);
    return call(c);
}

HttpResponse DevstackTest::send(const QByteArray &method, const QString &path, const QJsonValue &body,
                                const std::optional<QString> &bearer, QList<QPair<QByteArray, QByteArray>> headers)
{
    Call c;
    c.method = method;
    c.path = path;
    // Anything that is neither array nor object becomes {}, so a body is always sent and call()
    // always sets the JSON content type.
    c.body = body.isArray() ? QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    c.bearer = bearer;
    c.headers = std::move(headers);
    return call(c);
}

HttpResponse DevstackTest::raw(const QByteArray &method, const QString &path, const QByteArray &body,
                               QList<QPair<QByteArray, QByteArray>> headers)
{
    HttpRequest request;
    request.method = method;
    request.url = QUrl::fromEncoded(m_devstack->baseUrl().toEncoded() + path.toUtf8());
    request.body = body;
    request.timeout = std::chrono::seconds(5);
    request.headers = std::move(headers);
    HttpClient client;
    return blockOn(client.send(request));
}

QJsonObject DevstackTest::signIn(const QString &email, const QString &password)
{
    const HttpResponse r = send("POST", QStringLiteral("/auth/v1/token?grant_type=password"),
                                QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
    // Does not stop on a refused sign-in: the caller then gets the error body, in which a token
    // lookup yields an empty string.
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    return object(r);
}

QString DevstackTest::demoToken()
{
    return signIn(QStringLiteral("demo@varnok.test"), m_devstack->options().demoPassword).value(QStringLiteral("access_token")).toString();
}

QString DevstackTest::otherToken()
{
    return signIn(QStringLiteral("other@varnok.test"), QStringLiteral("varnok-other-2026")).value(QStringLiteral("access_token")).toString();
}

QJsonArray DevstackTest::array(const HttpResponse &response)
{
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    EXPECT_TRUE(doc.isArray()) << response.status << " " << response.body.toStdString();
    return doc.array();
}

QJsonObject DevstackTest::object(const HttpResponse &response)
{
    const QJsonDocument doc = QJsonDocument::fromJson(response.body);
    EXPECT_TRUE(doc.isObject()) << response.status << " " << response.body.toStdString();
    return doc.object();
}

// Goes through a variant because QJsonValue::toString() gives an empty string for numbers: 3
// becomes "3". A missing field yields an empty string, so the result keeps one item per row.
QStringList DevstackTest::column(const QJsonArray &rows, const char *field)
{
    QStringList out;
    for (const QJsonValue &row : rows)
        out.append(row.toObject().value(QLatin1String(field)).toVariant().toString());
    return out;
}

HttpResponse DevstackTest::upload(const QString &name, const QByteArray &bytes, const QString &bearer,
                                  QList<QPair<QByteArray, QByteArray>> headers)
{
    Call c;
    c.method = "POST";
    // Slashes are encoded too, so the name stays one path segment: "a b/c.png" becomes
    // "a%20b%2Fc.png".
    c.path = "/storage/v1/object/avatars/" + QString::fromLatin1(QUrl::toPercentEncoding(name));
    c.body = bytes;
    c.bearer = bearer;
    c.headers = std::move(headers);
    return call(c);
}

// Prefers error_code, since code may hold a number: {"code":400,"error_code":"x"} gives "x", and
// {"code":400} gives "400".
QString DevstackTest::errorCode(const HttpResponse &response)
{
    const QJsonObject o = QJsonDocument::fromJson(response.body).object();
    if (o.contains(QStringLiteral("error_code")))
        return o.value(QStringLiteral("error_code")).toString();
    return o.value(QStringLiteral("code")).toVariant().toString();
}

// Decodes the middle of the three dot-separated parts without checking the signature. A string
// with no dots gives an empty object.
QJsonObject jwtClaims(const QString &token)
{
    const QByteArray payload = token.toLatin1().split('.').value(1);
    return QJsonDocument::fromJson(QByteArray::fromBase64(payload, QByteArray::Base64UrlEncoding)).object();
}
