/*
 * Keeps one session blob in a file. load() tries the current key, then the legacy keys in order; a
 * legacy hit goes through save(), which rewrites the file under the current key. Both directions
 * must pass the same associated bytes.
 */
#include "services/backend/session_storage.h"

#include "utilities/crypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace varnok {

namespace {
// Authenticated along with the content: a file sealed with other bytes here does not open.
const QByteArray associated = "varnok-backend-session-v1";
}

EncryptedFileSessionStorage::EncryptedFileSessionStorage(QString path, QByteArray key, QList<QByteArray> legacyKeys)
    : m_path(std::move(path)), m_key(std::move(key)), m_legacyKeys(std::move(legacyKeys))
{
}

std::optional<QByteArray> EncryptedFileSessionStorage::load()
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file from another device or a damaged one simply holds no session.
    const QByteArray sealed = f.readAll();
    f.close();
    if (auto plain = Crypto::aesGcmOpen(m_key, sealed, associated))
        return plain;
    for (const QByteArray &legacy : std::as_const(m_legacyKeys)) {
        if (auto plain = Crypto::aesGcmOpen(legacy, sealed, associated)) {
            save(*plain);
            return plain;
        }
    }
    return std::nullopt;
}

void EncryptedFileSessionStorage::save(const QByteArray &session)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // The old file stays in place until commit() replaces it.
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(Crypto::aesGcmSeal(m_key, session, associated));
    f.commit();
}

void EncryptedFileSessionStorage::remove()
{
    QFile::remove(m_path);
}

} // namespace varnok
