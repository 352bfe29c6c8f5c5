/*
 * Reads the installation key from its file, or makes one and writes the file before handing the
 * key out. obtain() parses the JSON, and readKey() picks the way to open it from the name under
 * "by". The outcome then decides: an opened key is returned, an unavailable store ends the call
 * with the file untouched, and a missing key leads to a new one. A new key goes to the first
 * protection that works: the key store, then the device key, then the file alone.
 */
#include "services/keys/installation_key.h"

#include "globals.h"
#include "platform/key_protector.h"
#include "utilities/crypto.h"
#include "utilities/errors.h"
#include "utilities/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

namespace varnok {

namespace {

// Authenticated by AES-GCM along with the sealed key, so opening needs the very bytes used for
// sealing. With another text here, key files sealed by the device key would no longer open.
const QByteArray associated = "varnok-installation-key-v1";

void log(const QString &line)
{
    if (logger.isSet())
        logger->w(line);
}

// An empty key also counts as zero, since there is no byte to contradict it.
bool isZero(const QByteArray &key)
{
    return std::all_of(key.cbegin(), key.cend(), [](char c) { return c == 0; });
}

using Outcome = KeyProtector::Unprotected::Outcome;

// Content that is not JSON arrives as an empty object, and an unknown name under "by" or a
// protector that is not there leaves the key unset. These end as missing, whereas unavailable
// comes solely from the protector.
KeyProtector::Unprotected readKey(const QJsonObject &stored, KeyProtector *protector, const QByteArray &deviceKey,
                                  const InstallationKey::Waiting &waiting)
{
    const QString by = stored.value(QStringLiteral("by")).toString();
    const QByteArray blob = QByteArray::fromBase64(stored.value(QStringLiteral("blob")).toString().toLatin1());
    std::optional<QByteArray> key;
    if (by == QLatin1String("file")) {
        key = blob;
    } else if (by == QLatin1String("device")) {
        key = Crypto::aesGcmOpen(deviceKey, blob, associated);
    } else if (protector && by == protector->name()) {
        // A store that does not answer yet (a session still starting) gets a moment.
        KeyProtector::Unprotected answer = protector->unprotect(blob);
        // Counting starts at 1 because the first call is already made. With 3 attempts and a pause
        // of 400 ms that is two more calls and at most 800 ms of sleep, during which the calling
        // thread is blocked.
        for (int attempt = 1; answer.outcome == Outcome::unavailable && attempt < waiting.attempts; ++attempt) {
            QThread::msleep(static_cast<unsigned long>(waiting.pause.count()));
            answer = protector->unprotect(blob);
        }
        if (answer.outcome != Outcome::opened)
            return answer;
        key = answer.key;
    }
    if (!key || key->size() != Crypto::aesKeySize)
        return {Outcome::missing, {}};
    return {Outcome::opened, *key};
}

// QSaveFile replaces the old file at commit(), so a failure before that leaves it as it was.
// Permissions are narrowed before the content is written, and a short write counts as a failure.
void write(const QString &file, const QString &by, const QByteArray &blob)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile out(file);
    const QByteArray content =
        QJsonDocument(QJsonObject{{QStringLiteral("format"), 1}, {QStringLiteral("by"), by}, {QStringLiteral("blob"), QString::fromLatin1(blob.toBase64())}})
            .toJson(QJsonDocument::Compact);
    if (!out.open(QIODevice::WriteOnly) || !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || out.write(content) != content.size() || !out.commit())
        throw StateError(QStringLiteral("cannot write the key file ") + file + QStringLiteral(": ") + out.errorString());
}

} // namespace

InstallationKey::Result InstallationKey::obtain(const QString &file, KeyProtector *protector, const QByteArray &deviceKey,
                                                Waiting waiting)
{
    QFile existing(file);
    if (existing.open(QIODevice::ReadOnly)) {
        const QJsonObject stored = QJsonDocument::fromJson(existing.readAll()).object();
        existing.close();
        const QString by = stored.value(QStringLiteral("by")).toString();
        const KeyProtector::Unprotected read = readKey(stored, protector, deviceKey, waiting);
        if (read.outcome == Outcome::opened)
            return Result{read.key, by, false};
        if (read.outcome == Outcome::unavailable) {
            // Unreachable is not wrong: the file stays, and the next start with the store back reads it.
            log(QStringLiteral("the key store (%1) does not answer; this run starts without the remembered secrets").arg(by));
            return Result{{}, by, false, true};
        }
        // Not to be opened any more (another user, a key store reset): kept aside, a new key starts.
        const QString aside = file + QStringLiteral(".unreadable-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
        QFile::rename(file, aside);
        log(QStringLiteral("the installation key cannot be opened; kept as %1 and a new one made").arg(QFileInfo(aside).fileName()));
    }

    const QByteArray key = Crypto::randomBytes(Crypto::aesKeySize);
    if (protector && protector->isAvailable()) {
        if (const auto blob = protector->protect(key)) {
            write(file, protector->name(), *blob);
            return Result{key, protector->name(), true};
        }
        log(QStringLiteral("the key store refused the installation key; it is sealed with the device key instead"));
    }
    // The size is checked first; a zero key would seal nothing, so such a device falls through to
    // the plain file.
    if (deviceKey.size() == Crypto::aesKeySize && !isZero(deviceKey)) {
        write(file, QStringLiteral("device"), Crypto::aesGcmSeal(deviceKey, key, associated));
        return Result{key, QStringLiteral("device"), true};
    }
    // No key store and no device id: the file's permissions are all there is.
    write(file, QStringLiteral("file"), key);
    return Result{key, QStringLiteral("file"), true};
}

} // namespace varnok
