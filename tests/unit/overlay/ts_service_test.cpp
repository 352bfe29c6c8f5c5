/*
 * Checks the encrypted pre-auth head and body, the agent's command line, the search for free ports
 * and the resolving of the control address. The head carries two Salsa20 keys and nonces under
 * RSA, and the body is enciphered with the first pair, so the test can open it with k1 and v1. The
 * last test needs TestGlobals for the settings and the log.
 */
#include "fixtures/test_support.h"
#include "durations.h"
#include "globals.h"
#include "services/ts_service.h"
#include "utilities/async.h"
#include "utilities/crypto.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sodium.h>

#include <memory>
#include "fixtures/test_namespaces.h"

namespace {

// The PEM text goes to the encoder while the private key stays here for decrypting. The unique_ptr
// frees the key through EVP_PKEY_free and makes the struct move-only.
struct KeyPair {
    QByteArray publicPem;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
};

KeyPair makeKeyPair()
{
    KeyPair pair;
    pair.key.reset(EVP_RSA_gen(2048));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PUBKEY(bio.get(), pair.key.get());
    char *data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminator. The length is
    // therefore needed, and the bytes must be copied before bio is freed.
    const long len = BIO_get_mem_data(bio.get(), &data);
    pair.publicPem = QByteArray(data, int(len));
    return pair;
}

// An independent decoder: OpenSSL's RSA decryption and libsodium's Salsa20 directly.
QByteArray rsaDecrypt(EVP_PKEY *key, const QByteArray &cipher)
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY_decrypt_init(ctx.get());
    EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
    size_t len = 0;
    const auto *in = reinterpret_cast<const unsigned char *>(cipher.constData());
    // With a null output this call only reports the largest possible size, 256 bytes for a
    // 2048-bit key. The second call writes the plaintext and sets len to its true size, hence the
    // resize.
    EVP_PKEY_decrypt(ctx.get(), nullptr, &len, in, size_t(cipher.size()));
    QByteArray out(int(len), '\0');
    EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &len, in, size_t(cipher.size()));
    out.resize(int(len));
    return out;
}

// Salsa20 XORs the data with a key stream, so the same call enciphers and deciphers. libsodium
// reads 32 key bytes and 8 nonce bytes without checking the lengths, so callers must pass exactly
// that much.
QByteArray salsa(const QByteArray &key, const QByteArray &nonce, const QByteArray &data)
{
    QByteArray out(data.size(), '\0');
    crypto_stream_salsa20_xor(reinterpret_cast<unsigned char *>(out.data()), reinterpret_cast<const unsigned char *>(data.constData()),
                              quint64(data.size()), reinterpret_cast<const unsigned char *>(nonce.constData()),
                              reinterpret_cast<const unsigned char *>(key.constData()));
    return out;
}

} // namespace

TEST(TsService, HeadAndBodyDecodeWithAnIndependentDecoder)
{
    // sodium_init gives 0 the first time and 1 when it has already run; only a negative result is
    // a failure.
    ASSERT_GE(sodium_init(), 0);
    const KeyPair pair = makeKeyPair();
    // Four different fill bytes make a swapped key or nonce show up in the comparison.
    const QByteArray k1(32, 'a'), k2(32, 'b'), v1(8, 'c'), v2(8, 'd');
    const QByteArray head = QByteArray::fromBase64(TsService::preAuthHead(pair.publicPem, k1, v1, k2, v2));
    const QByteArray plainHead = rsaDecrypt(pair.key.get(), head);
    // Keys in the order k1, v1, k2, v2.
    EXPECT_EQ(plainHead, "{\"k1\":\"" + k1.toBase64() + "\",\"v1\":\"" + v1.toBase64() + "\",\"k2\":\"" + k2.toBase64()
                             + "\",\"v2\":\"" + v2.toBase64() + "\"}");
    // The quotes in the namespace show that the value is escaped as JSON. The startsWith check
    // below looks at the raw bytes, because the order of keys is lost once they are in a
    // QJsonObject.
    const QByteArray body = salsa(k1, v1, QByteArray::fromBase64(TsService::preAuthBody(QStringLiteral("demo \"ns\""), k1, v1)));
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(object.value(QStringLiteral("namespace")).toString(), QStringLiteral("demo \"ns\""));
    EXPECT_EQ(object.value(QStringLiteral("action")).toString(), QStringLiteral("preAuth"));
    EXPECT_TRUE(body.startsWith("{\"namespace\":"));
    EXPECT_THROW(TsService::preAuthHead("not a key", k1, v1, k2, v2), FormatError);
}

TEST(TsService, AgentCommandLine)
{
    const QStringList args = TsService::agentArguments(QStringLiteral("KEY"), QStringLiteral("1:2:3:4:5:6:7:8"),
                                                       QStringLiteral("8000:8001:22:445:8000:8001:22:445"),
                                                       QStringLiteral("A:A:A:A:B:B:B:B"), QStringLiteral("http://127.0.0.2:8080"));
    EXPECT_EQ(args, (QStringList{"-key", "KEY", "-name", "windows-A", "-localPorts", "1:2:3:4:5:6:7:8", "-remotePorts",
                                 "8000:8001:22:445:8000:8001:22:445", "-servers", "A:A:A:A:B:B:B:B", "-ctrUrl",
                                 "http://127.0.0.2:8080"}));
}

TEST(TsService, FreePortsAndTheResolvedControlAddress)
{
    TestGlobals globals;
    const QList<int> ports = blockOn(TsService::getXUnusedPorts(4));
    ASSERT_EQ(ports.size(), 4);
    // Each port must still be open to bind after the call, so the search can't be holding its own
    // sockets. check closes at the end of each pass.
    for (int port : ports) {
        QTcpServer check;
        EXPECT_TRUE(check.listen(QHostAddress::LocalHost, quint16(port))) << port;
    }
    globals.settingsRef().coordinationControlUrl = QUrl(QStringLiteral("http://localhost:8080/check"));
    // The service sees later changes to these settings: the address set further down reaches this
    // same object.
    TsService overlay(globals.settingsRef());
    const auto resolved = blockOn(overlay.parseHostToAddressIpv4());
    ASSERT_TRUE(resolved.has_value());
    EXPECT_TRUE(*resolved == QStringLiteral("http://127.0.0.1:8080/check") || *resolved == QStringLiteral("http://::1:8080/check"))
        << resolved->toStdString();
    // durations is shared by the whole program, so the short retry delay is put back after the
    // call.
    const auto savedBase = durations.retryBase;
    durations.retryBase = std::chrono::milliseconds(1);
    // The text rule cuts "[" out of an IPv6 literal; that name fails at once, without asking any resolver.
    globals.settingsRef().coordinationControlUrl = QUrl(QStringLiteral("http://[::1]:8080"));
    EXPECT_FALSE(blockOn(overlay.parseHostToAddressIpv4()).has_value());
    durations.retryBase = savedBase;
    EXPECT_TRUE(globals.waitForLogLine(QStringLiteral("err on parseHostToAddressIpv4: http://[::1]:8080")));
}
