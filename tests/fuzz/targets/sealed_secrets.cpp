// The readers of sealed secrets on random bytes: a store value, the kept
// session file and the installation key file. Nothing opens but what was sealed.
#include "fuzz_support.h"

#include "services/backend/session_storage.h"
#include "services/keys/installation_key.h"
#include "services/local_db/secret_cipher.h"
#include "utilities/crypto.h"

#include <QDir>
#include <QFile>

using namespace varnok;

namespace {
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    static const QByteArray key(Crypto::aesKeySize, '\x42');
    static const QByteArray deviceKey(Crypto::aesKeySize, '\x17');
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    const SecretCipher cipher(key, {deviceKey});
    const auto opened = cipher.open(bytes, QStringLiteral("LocalAcct.password"), 1);
    // Sealing is random: a forged value that opens would mean the check is gone.
    FUZZ_CHECK(!opened, QStringLiteral("random bytes opened as a secret"));
    const QString plain = QString::fromUtf8(bytes);
    FUZZ_CHECK(cipher.open(cipher.seal(plain, QStringLiteral("LocalAcct.password")), QStringLiteral("LocalAcct.password"), 1) == plain,
               QStringLiteral("a sealed value does not open"));

    QDir folder(fuzzScratchFolder() + QStringLiteral("/sealed"));
    folder.removeRecursively();
    folder.mkpath(QStringLiteral("."));
    const QString session = folder.filePath(QStringLiteral("session.bin"));
    if (writeFile(session, bytes)) {
        EncryptedFileSessionStorage storage(session, key, {deviceKey});
        FUZZ_CHECK(!storage.load(), QStringLiteral("random bytes opened as a session"));
    }
    const QString keyFile = folder.filePath(QStringLiteral("varnok_desk.key"));
    if (writeFile(keyFile, bytes)) {
        const InstallationKey::Result result = InstallationKey::obtain(keyFile, nullptr, deviceKey);
        FUZZ_CHECK(result.key.size() == Crypto::aesKeySize, QStringLiteral("a key of another size"));
        FUZZ_CHECK(result.key != QByteArray(Crypto::aesKeySize, '\0'), QStringLiteral("a zero key"));
        // Whatever was read or made, the file now gives the same key again.
        FUZZ_CHECK(InstallationKey::obtain(keyFile, nullptr, deviceKey).key == result.key, QStringLiteral("the key file does not keep the key"));
    }
    return 0;
}
