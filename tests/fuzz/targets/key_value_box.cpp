// Box files on disk, plain and sealed: whatever they hold, the box opens (maybe
// empty, the file kept aside) and still takes and keeps a value.
#include "fuzz_support.h"

#include "services/boxes/key_value_box.h"
#include "utilities/crypto.h"
#include "utilities/errors.h"

#include <QDir>
#include <QFile>

using namespace varnok;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    if (size < 1)
        return 0;
    static const QByteArray key(Crypto::aesKeySize, '\x5a');
    static const QByteArray legacy(Crypto::aesKeySize, '\x21');
    const int mode = data[0] % 4;
    QByteArray content(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // Modes 2 and 3: a well-sealed box around the bytes, to reach the reader behind the seal.
    if (mode == 2)
        content = "VKBOX1" + Crypto::aesGcmSeal(key, content, "VKBOX1");
    if (mode == 3)
        content = "VKBOX1" + Crypto::aesGcmSeal(legacy, content, "VKBOX1");

    QDir folder(fuzzScratchFolder() + QStringLiteral("/box"));
    folder.removeRecursively();
    folder.mkpath(QStringLiteral("."));
    const QString file = folder.filePath(QStringLiteral("box.json"));
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            return 0;
    }
    const auto open = [&] { return mode == 0 ? KeyValueBox::openPlain(file) : KeyValueBox::openEncrypted(file, key, {legacy}); };
    const auto box = open();
    // Values of other kinds (a number, a list) read as nothing, and stay as they are.
    QMap<QString, QVariant> seen;
    for (const QString &k : box->keys())
        seen.insert(k, box->read(k));
    box->write(QStringLiteral("fuzz-key"), QStringLiteral("kept"));
    const auto reopened = open();
    FUZZ_CHECK(reopened->keptAsidePath().isEmpty(), QStringLiteral("a box this client wrote is unreadable"));
    FUZZ_CHECK(reopened->readText(QStringLiteral("fuzz-key")) == QStringLiteral("kept"), QStringLiteral("a written value is lost"));
    for (auto it = seen.cbegin(); it != seen.cend(); ++it)
        if (it.key() != QLatin1String("fuzz-key"))
            FUZZ_CHECK(reopened->read(it.key()) == it.value(), QStringLiteral("a value changed: ") + it.key());
    return 0;
}
