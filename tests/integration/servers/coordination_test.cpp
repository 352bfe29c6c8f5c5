// The coordination server's key exchange, checked by a client written here
// from the published description, with its own Salsa20.

#include "coordination_server.h"
#include "server_fixture.h"

#include "http/mini_http_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
// Salsa20/20 with a 256-bit key and a 64-bit nonce, block counter from 0.
QByteArray salsa20(const QByteArray &data, const QByteArray &givenKey, const QByteArray &givenNonce)
{
    // A bad exchange may hand a short key or nonce: read zeros past its end, never beyond the buffer.
    const QByteArray key = givenKey.leftJustified(32, '\0', true);
    // The last argument also cuts longer values, so key is exactly 32 bytes and nonce exactly 8.
    // The fixed offsets read below depend on that.
    const QByteArray nonce = givenNonce.leftJustified(8, '\0', true);
    // The count must stay between 1 and 31, since a shift by 32 is undefined for a 32-bit value.
    // The quarter round uses 7, 9, 13 and 18.
    auto rotl = [](quint32 v, int c) { return (v << c) | (v >> (32 - c)); };
    auto word = [](const char *p) { return qFromLittleEndian<quint32>(p); };
    const quint32 sigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    QByteArray out = data;
    // Empty data never enters the loop and comes back empty. 65 bytes take two blocks, the second
    // using a single byte of its stream.
    for (qint64 block = 0; block * 64 < data.size(); ++block) {
        // The constants sit on the diagonal (0, 5, 10, 15), the key halves at 1-4 and 11-14, the
        // nonce at 6-7 and the block counter at 8-9, low word first. Moving any word changes the
        // whole stream.
        quint32 in[16] = {sigma[0],
                          word(key.constData()), word(key.constData() + 4), word(key.constData() + 8), word(key.constData() + 12),
                          sigma[1],
                          word(nonce.constData()), word(nonce.constData() + 4),
                          quint32(block), quint32(quint64(block) >> 32),
                          sigma[2],
                          word(key.constData() + 16), word(key.constData() + 20), word(key.constData() + 24), word(key.constData() + 28),
                          sigma[3]};
        // The rounds work on a copy, because the untouched input is needed again for the final
        // addition.
        quint32 x[16];
        std::copy(in, in + 16, x);
        // Each line reads the word the line before has just changed, so the four steps can't be
        // reordered.
        auto quarter = [&](int a, int b, int c, int d) {
            x[b] ^= rotl(x[a] + x[d], 7);
            x[c] ^= rotl(x[b] + x[a], 9);
            x[d] ^= rotl(x[c] + x[b], 13);
            x[a] ^= rotl(x[d] + x[c], 18);
        };
        // One pass is two rounds, a column round and then a row round, so ten passes make the
        // twenty of Salsa20/20.
        for (int round = 0; round < 10; ++round) {
            quarter(0, 4, 8, 12), quarter(5, 9, 13, 1), quarter(10, 14, 2, 6), quarter(15, 3, 7, 11);
            quarter(0, 1, 2, 3), quarter(5, 6, 7, 4), quarter(10, 11, 8, 9), quarter(15, 12, 13, 14);
        }
        char stream[64];
        // Adding the input back keeps the block from being undone by running the rounds backwards.
        // The words go out little-endian on any host.
        for (int i = 0; i < 16; ++i)
            qToLittleEndian(x[i] + in[i], stream + 4 * i);
        // The second condition ends a partial last block: with 70 bytes, block 1 stops after i =
        // 5. XOR is its own inverse, so the same function encrypts requests and decrypts answers.
        for (int i = 0; i < 64 && block * 64 + i < data.size(); ++i)
            out[block * 64 + i] = char(out[block * 64 + i] ^ stream[i]);
    }
    return out;
}

QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), n);
    return out;
}

// Gives the raw ciphertext, which the caller encodes as base64. The result is empty if the PEM
// can't be parsed or the key refuses the setup.
QByteArray rsaEncrypt(const QByteArray &pem, const QByteArray &plain)
{
    // The BIO only reads from pem's memory and doesn't copy it. The parsed key holds its own data,
    // so the BIO can go right after the parse.
    BIO *bio = BIO_new_mem_buf(pem.constData(), int(pem.size()));
    EVP_PKEY *key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!key)
        return {};
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(key, nullptr);
    size_t length = 0;
    QByteArray out;
    const auto *in = reinterpret_cast<const unsigned char *>(plain.constData());
    // The call with a null output only asks for the size. PKCS #1 padding needs at least 11 bytes:
    // a head with full-length keys has 145, so the modulus must have at least 156.
    if (EVP_PKEY_encrypt_init(ctx) > 0 && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0
        && EVP_PKEY_encrypt(ctx, nullptr, &length, in, size_t(plain.size())) > 0) {
        out.resize(qsizetype(length));
        EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char *>(out.data()), &length, in, size_t(plain.size()));
        // The first length was an upper bound, and the second call sets it to what was really
        // written.
        out.resize(qsizetype(length));
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

// A coordination server over its own temporary directory, plus a small HTTP server that plays the
// devstack's part in front of handleControl. dir is declared first, so it is removed only after
// the server is gone.
class Coordination {
public:
    Coordination()
    {
        make(testCoordinationConfig(dir.path()));
        // The handler captures this and looks up server at each request, so it reaches the new
        // server after restart().
        control.setHandler([this](const HttpServerRequest &request, HttpResponder responder) {
            // Drops the "/c" that devstack() puts in front: "/c/keys" arrives as "/keys".
            server->handleControl(request.path.mid(2), request, PeerResponder(responder, {}, 0));
        });
        control.listen(QHostAddress::LocalHost);
    }
    // The config is taken by value on purpose: restart() passes the running server's own config,
    // and that server is destroyed before the config is used.
    void make(CoordinationConfig c)
    {
        // The old server goes before the new one is built, so two never run over the same state
        // directory.
        server.reset();
        server = std::make_unique<CoordinationServer>(c);
        EXPECT_TRUE(server->start()) << server->errorString().toStdString();
    }
    void restart() { make(server->config()); }
    // The port is asked for at each call, so build URLs anew after a restart instead of keeping
    // them.
    QUrl api(const char *path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server->apiPort()).arg(QLatin1String(path))); }
    QUrl ctl(const char *path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(server->controlPort()).arg(QLatin1String(path))); }
    HttpResponse post(const QUrl &url, const QJsonObject &body) { return call(HttpRequest::json("POST", url, body)); }
    HttpResponse devstack(const QByteArray &method, const char *rest, const QJsonObject &body = {})
    {
        HttpRequest request;
        request.method = method;
        request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/c%2").arg(control.port()).arg(QLatin1String(rest)));
        if (method == "POST")
            request.body = toJsonBytes(body);
        return call(request);
    }

    QTemporaryDir dir;
    MiniHttpServer control;
    std::unique_ptr<CoordinationServer> server;
};

// One client's secrets for an exchange: k1 and v1 encrypt the request body, k2 and v2 decrypt the
// answer. Each new object draws fresh values, and a test may overwrite one before calling
// request().
struct Exchange {
    QByteArray k1 = randomBytes(32), v1 = randomBytes(8), k2 = randomBytes(32), v2 = randomBytes(8);

    QJsonObject request(const QByteArray &pem, const QString &overlayNamespace, const QString &action = QStringLiteral("preAuth")) const
    {
        // Keys in this order, plain ASCII.
        const QByteArray head = "{\"k1\":\"" + k1.toBase64() + "\",\"v1\":\"" + v1.toBase64() + "\",\"k2\":\"" + k2.toBase64()
            + "\",\"v2\":\"" + v2.toBase64() + "\"}";
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("namespace"), overlayNamespace},
                                                          {QStringLiteral("action"), action}})
                                    .toJson(QJsonDocument::Compact);
        // Only the short head goes through RSA; it carries the keys, and the body travels under k1
        // and v1 with Salsa20. The server therefore has to open the head before it can read the
        // body.
        return QJsonObject{{QStringLiteral("head"), QString::fromLatin1(rsaEncrypt(pem, head).toBase64())},
                           {QStringLiteral("body"), QString::fromLatin1(salsa20(body, k1, v1).toBase64())}};
    }
    // A stream cipher turns any input into some output, so a wrong answer shows as text without
    // the expected prefix, not as an error here.
    QString answer(const QByteArray &base64Body) const
    {
        return QString::fromUtf8(salsa20(QByteArray::fromBase64(base64Body), k2, v2));
    }
};
} // namespace

TEST(Coordination, OurSalsa20MatchesAKnownVector)
{
    // Key 0x80 00..00, nonce 0: the first bytes of the reference stream (eSTREAM set 1, vector 0).
    QByteArray key(32, '\0');
    key[0] = char(0x80);
    // Encrypting zeros yields the key stream itself, since 0 ^ s is s.
    const QByteArray stream = salsa20(QByteArray(64, '\0'), key, QByteArray(8, '\0'));
    EXPECT_EQ(stream.left(16).toHex(), QByteArray("e3be8fdd8beca2e3ea8ef9475b29a6e7"));
}

TEST(Coordination, PreAuthorisationExchange)
{
    Coordination c;
    const HttpResponse pub = getUrl(c.api("/as/pub"));
    ASSERT_EQ(pub.status, 200);
    // The endpoint sends the PEM text wrapped in base64 once more.
    const QByteArray pem = QByteArray::fromBase64(pub.body);
    ASSERT_TRUE(pem.startsWith("-----BEGIN PUBLIC KEY-----")) << pem.toStdString();

    const Exchange x;
    const HttpResponse r = c.post(c.api("/hs/preauth"), x.request(pem, QStringLiteral("test-ns")));
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QString key = x.answer(r.body);
    EXPECT_TRUE(key.startsWith(QLatin1String("nskey-"))) << key.toStdString();

    // The agent's check at the control address knows the key and its namespace.
    const HttpResponse check = c.post(c.ctl("/preauth/check"), QJsonObject{{"key", key}, {"name", "windows-127.0.0.1"}});
    EXPECT_EQ(check.status, 200);
    EXPECT_EQ(check.json().object().value(QStringLiteral("namespace")).toString(), QStringLiteral("test-ns"));
    // One extra character makes the key unknown. This refused check still gets its own entry in
    // the agents list below.
    EXPECT_EQ(c.post(c.ctl("/preauth/check"), QJsonObject{{"key", key + QLatin1Char('x')}, {"name", "n"}}).status, 401);
    // One start per key: the same key again is refused.
    const HttpResponse again = c.post(c.ctl("/preauth/check"), QJsonObject{{"key", key}, {"name", "windows-127.0.0.1"}});
    EXPECT_EQ(again.status, 401);
    EXPECT_TRUE(again.body.contains("already used")) << again.body.toStdString();
    const QJsonArray agents = c.devstack("GET", "/agents").json().array();
    // Refused checks are listed too, in the order they came: the good key, the altered one, the
    // repeat.
    ASSERT_EQ(agents.size(), 3);
    EXPECT_TRUE(agents[0].toObject().value(QStringLiteral("valid")).toBool());
    EXPECT_FALSE(agents[1].toObject().value(QStringLiteral("valid")).toBool());
    EXPECT_FALSE(agents[2].toObject().value(QStringLiteral("valid")).toBool());
    EXPECT_TRUE(agents[2].toObject().value(QStringLiteral("reused")).toBool());
    EXPECT_EQ(agents[2].toObject().value(QStringLiteral("keyId")), agents[0].toObject().value(QStringLiteral("keyId")));
    // Without this, the comparison above would also pass if both entries lacked a keyId.
    EXPECT_FALSE(agents[0].toObject().value(QStringLiteral("keyId")).toString().isEmpty());

    // Fresh keys every time; the key pair itself survives a restart, and so do
    // the keys, used or not.
    const Exchange y;
    // This key is not checked before the restart, so its single start must still be available
    // afterwards.
    const QString second = y.answer(c.post(c.api("/hs/preauth"), y.request(pem, QStringLiteral("test-ns"))).body);
    EXPECT_NE(second, key);
    c.restart();
    // A client holding the public key from before the restart can go on using it.
    EXPECT_EQ(QByteArray::fromBase64(getUrl(c.api("/as/pub")).body), pem);
    EXPECT_EQ(c.post(c.ctl("/preauth/check"), QJsonObject{{"key", key}, {"name", "n"}}).status, 401);
    EXPECT_EQ(c.post(c.ctl("/preauth/check"), QJsonObject{{"key", second}, {"name", "n"}}).status, 200);
}

TEST(Coordination, BadExchangesAreRefused)
{
    Coordination c;
    const QByteArray pem = QByteArray::fromBase64(getUrl(c.api("/as/pub")).body);
    const Exchange x;
    QJsonObject wrongHead = x.request(pem, QStringLiteral("test-ns"));
    // Valid base64 of random bytes, with the body left intact, so only the head can be the reason
    // for the refusal.
    wrongHead.insert(QStringLiteral("head"), QString::fromLatin1(randomBytes(256).toBase64()));
    Exchange shortKey;
    // The local salsa20 pads this key with zeros and still encrypts the body, so the request is
    // well formed except for the 16-byte k1 in its head.
    shortKey.k1 = randomBytes(16);
    const QList<QPair<const char *, QJsonObject>> cases{
        {"head not for this key", wrongHead},
        {"not base64", QJsonObject{{"head", "%%%"}, {"body", "%%%"}}},
        {"missing body", QJsonObject{{"head", x.request(pem, "ns").value("head")}}},
        {"short key", shortKey.request(pem, QStringLiteral("test-ns"))},
        {"other action", x.request(pem, QStringLiteral("test-ns"), QStringLiteral("revoke"))},
        {"empty namespace", x.request(pem, QString())},
    };
    for (const auto &[name, body] : cases)
        EXPECT_EQ(c.post(c.api("/hs/preauth"), body).status, 400) << name;
    // The server began with an empty directory, so an empty list means none of the six cases
    // issued a key.
    EXPECT_TRUE(c.devstack("GET", "/keys").json().array().isEmpty());
}

TEST(Coordination, NamespaceReportsAreRecorded)
{
    Coordination c;
    // The empty string in the list is deliberate: it must be accepted and come back unchanged.
    const QJsonObject report{{"u", "5f0c6a2e-8d4b-4e21-9c7a-3b1d2e4f6a01"}, {"s", QJsonArray{"a-server", ""}}};
    EXPECT_EQ(c.post(c.api("/hs/nsreport"), report).status, 200);
    EXPECT_EQ(c.post(c.api("/hs/nsreport"), QJsonObject{{"u", "x"}, {"s", QJsonArray{1}}}).status, 400);
    EXPECT_EQ(c.post(c.api("/hs/nsreport"), QJsonObject{{"s", QJsonArray{}}}).status, 400);
    const QJsonArray reports = c.devstack("GET", "/reports").json().array();
    // Three reports were sent, but the two refused ones, with a number in the list and without
    // "u", must leave no trace.
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(reports[0].toObject().value(QStringLiteral("u")), report.value(QStringLiteral("u")));
    EXPECT_EQ(reports[0].toObject().value(QStringLiteral("s")), report.value(QStringLiteral("s")));
    EXPECT_EQ(c.devstack("DELETE", "/reports").status, 204);
    EXPECT_TRUE(c.devstack("GET", "/reports").json().array().isEmpty());
}
