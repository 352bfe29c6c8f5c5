#include "services/backend/session_storage.h"

#include "utilities/crypto.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace varnok {

namespace {
const QByteArray associated = "varnok-backend-session-v1";
}

EncryptedFileSessionStorage::EncryptedFileSessionStorage(QString path, QByteArray key)
    : m_path(std::move(path)), m_key(std::move(key))
{
}

std::optional<QByteArray> EncryptedFileSessionStorage::load()
{
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A file from another device or a damaged one simply holds no session.
    return Crypto::aesGcmOpen(m_key, f.readAll(), associated);
}

void EncryptedFileSessionStorage::save(const QByteArray &session)
{
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return;
    f.write(Crypto::aesGcmSeal(m_key, session, associated));
    f.commit();
    QFile::setPermissions(m_path, QFile::ReadOwner | QFile::WriteOwner);
}

void EncryptedFileSessionStorage::remove()
{
    QFile::remove(m_path);
}

} // namespace varnok
