/*
 * Tests the devstack's avatar storage: uploading, serving by public URL, replacing, and the way
 * failures are reported. Uploads go through the fixture with a user's token, while public
 * downloads use raw requests without one. Failures have two codes, an HTTP status of 400 and the
 * real code as a string in the body's statusCode, so the tests read the latter to tell refusals
 * apart.
 */
#include "devstack_fixture.h"

#include <QImage>
#include "fixtures/test_namespaces.h"

namespace {
// The eight bytes of the PNG signature followed by plain text. It cannot be decoded as an image,
// which is enough where only the stored bytes and headers are compared.
QByteArray pngBytes()
{
    return QByteArray::fromHex("89504e470d0a1a0a") + QByteArray("devstack-test-image");
}
} // namespace

using StorageTest = DevstackTest;

TEST_F(StorageTest, UploadThenServeThePublicUrl)
{
    const QString token = demoToken();
    // The client's object names hold the local time: colons and dots.
    const QString name = QStringLiteral("2026-03-01T10:20:30.123456.PNG");
    const HttpResponse r = upload(name, pngBytes(), token, {{"Content-Type", "image/png"}, {"x-upsert", "false"}, {"cache-control", "max-age=3600"}});
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    // The key is the bucket name, a slash and the object name, so clients can append it to the
    // public path.
    EXPECT_EQ(object(r).value("Key").toString(), "avatars/" + name);
    EXPECT_FALSE(object(r).value("Id").toString().isEmpty());

    // The public URL is encoded like encodeURI: the colons stay.
    const HttpResponse served = raw("GET", "/storage/v1/object/public/avatars/" + name);
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.body, pngBytes());
    EXPECT_EQ(served.header("Content-Type"), "image/png");
    // The value sent with the upload is stored with the object and returned on each download.
    EXPECT_EQ(served.header("Cache-Control"), "max-age=3600");

    // The same name again, without x-upsert: refused with the real inner code.
    const HttpResponse duplicate = upload(name, pngBytes(), token, {{"Content-Type", "image/png"}, {"x-upsert", "false"}});
    EXPECT_EQ(duplicate.status, 400);
    EXPECT_EQ(object(duplicate).value("statusCode").toString(), "409");
    EXPECT_EQ(object(duplicate).value("error").toString(), "Duplicate");
    EXPECT_EQ(object(duplicate).value("message").toString(), "The resource already exists");

    // The owner may replace it with x-upsert; another user may not.
    const QList<QPair<QByteArray, QByteArray>> replace{{"Content-Type", "image/jpeg"}, {"x-upsert", "true"}};
    // The other user sends the same x-upsert header, so the refusal rests on who owns the object
    // and not on the name being taken.
    EXPECT_EQ(object(upload(name, "jpeg bytes", otherToken(), replace)).value("statusCode").toString(), "403");
    EXPECT_EQ(upload(name, "jpeg bytes", token, replace).status, 200);
    // This time the name is fully encoded, with each colon as %3A, and must lead to the same
    // object as the plain form used above. The content type has to follow the replacement too.
    const HttpResponse replaced = raw("GET", "/storage/v1/object/public/avatars/" + QString::fromLatin1(QUrl::toPercentEncoding(name)));
    EXPECT_EQ(replaced.body, "jpeg bytes");
    EXPECT_EQ(replaced.header("Content-Type"), "image/jpeg");
}

TEST_F(StorageTest, DefaultAvatarIsARealPng)
{
    const HttpResponse r = raw("GET", "/storage/v1/object/public/avatars/avatar_default.png");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/png");
    // fromData returns a null image when the bytes cannot be decoded as PNG, so this checks the
    // picture itself and not just its header.
    const QImage image = QImage::fromData(r.body, "PNG");
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(128, 128));
}

TEST_F(StorageTest, FailuresCarryTheRealCodeInsideA400)
{
    const QString token = demoToken();
    // The anon key is a valid token without a user behind it, so it is refused like no token at
    // all. In the last case the name decodes to "a%b|c.png", which is rejected as a name although
    // the token is good.
    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        std::optional<QString> bearer;
        const char *statusCode;
    } cases[] = {
        {"anonymous upload", "POST", "/storage/v1/object/avatars/anon.png", std::nullopt, "403"},
        {"anon key upload", "POST", "/storage/v1/object/avatars/anon.png", devstack().anonKey(), "403"},
        {"unknown bucket", "POST", "/storage/v1/object/secrets/a.png", token, "404"},
        {"missing object", "GET", "/storage/v1/object/public/avatars/missing.png", std::nullopt, "404"},
        {"public unknown bucket", "GET", "/storage/v1/object/public/secrets/a.png", std::nullopt, "404"},
        {"bad signature", "POST", "/storage/v1/object/avatars/b.png", token + "x", "403"},
        {"invalid name", "POST", "/storage/v1/object/avatars/a%25b%7Cc.png", token, "400"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Call request;
        request.method = c.method;
        request.path = c.path;
        request.bearer = c.bearer;
        // Only the uploads carry a body; the GET cases send none.
        request.body = c.method == "POST" ? QByteArray("bytes") : QByteArray();
        const HttpResponse r = call(request);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(object(r).value("statusCode").toString(), c.statusCode);
    }
    // Nothing of the refused uploads was kept.
    EXPECT_EQ(object(raw("GET", "/storage/v1/object/public/avatars/anon.png")).value("statusCode").toString(), "404");
}
