/*
 * Keeps string and boolean entries as one JSON object, in memory and, for a box with a file, on
 * disk, optionally sealed with AES-GCM. The file-based open functions build a box and let load()
 * fill it; an edit goes through change(), which has persist() write the whole object again.
 * Content that cannot be understood is moved aside and the box starts empty, while folder, read
 * and write failures throw.
 */
#include "services/boxes/key_value_box.h"

#include "globals.h"
#include "utilities/crypto.h"
#include "utilities/errors.h"
#include "utilities/logger.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

namespace varnok {

namespace {
// Marks the start of a sealed file and is also its associated data, so changing it makes existing
// sealed boxes unreadable.
const QByteArray kSealedMagic = QByteArrayLiteral("VKBOX1");
} // namespace

std::unique_ptr<KeyValueBox> KeyValueBox::openPlain(const QString &filePath)
{
    std::unique_ptr<KeyValueBox> box(new KeyValueBox(filePath, std::nullopt));
    box->load();
    return box;
}

std::unique_ptr<KeyValueBox> KeyValueBox::openInMemory()
{
    return std::unique_ptr<KeyValueBox>(new KeyValueBox(QString(), std::nullopt));
}

std::unique_ptr<KeyValueBox> KeyValueBox::openEncrypted(const QString &filePath, const QByteArray &key,
                                                        const QList<QByteArray> &legacyKeys)
{
    if (key.size() != Crypto::aesKeySize)
        throw ArgumentError(QStringLiteral("a box key must have 32 bytes"));
    std::unique_ptr<KeyValueBox> box(new KeyValueBox(filePath, key));
    box->load(legacyKeys);
    return box;
}

KeyValueBox::KeyValueBox(QString path, std::optional<QByteArray> key) : m_path(std::move(path)), m_key(std::move(key)) {}

void KeyValueBox::load(const QList<QByteArray> &legacyKeys)
{
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        throw StateError(QStringLiteral("no folder for the box ") + m_path);
    QFile file(m_path);
    // A missing file means a new, empty box; the file appears with the first write.
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        throw StateError(QStringLiteral("cannot read the box ") + m_path + QStringLiteral(": ") + file.errorString());
    QByteArray content = file.readAll();
    file.close();

    if (m_key) {
        std::optional<QByteArray> plain;
        bool resealed = false;
        if (content.startsWith(kSealedMagic)) {
            plain = Crypto::aesGcmOpen(*m_key, content.mid(kSealedMagic.size()), kSealedMagic);
            // The current key was tried first. resealed turns true only when a legacy key opened
            // the content, which tells the code below to rewrite the file.
            for (const QByteArray &legacy : legacyKeys) {
                if (plain || legacy.size() != Crypto::aesKeySize)
                    break;
                plain = Crypto::aesGcmOpen(legacy, content.mid(kSealedMagic.size()), kSealedMagic);
                resealed = plain.has_value();
            }
        }
        if (plain && resealed) {
            // Sealed again under this installation's key, now.
            const QJsonDocument doc = QJsonDocument::fromJson(*plain);
            // Opened content that is not an object falls through to the parsing below and is set
            // aside as damaged.
            if (doc.isObject()) {
                m_entries = doc.object();
                persist();
                return;
            }
        }
        // Also reached when the file lacks the magic prefix, as a plain JSON file does, since no
        // key was tried on it.
        if (!plain) {
            keepAside(QStringLiteral("it does not open with this device's key or is damaged"));
            return;
        }
        content = *plain;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        keepAside(QStringLiteral("its content is damaged"));
        return;
    }
    m_entries = doc.object();
}

void KeyValueBox::keepAside(const QString &reason)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
    QString aside = m_path + QStringLiteral(".unreadable-") + stamp;
    // The stamp counts whole seconds, so a second file set aside within one gets "-2", the next
    // "-3", and no earlier copy is replaced.
    for (int n = 2; QFile::exists(aside); ++n)
        aside = m_path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    // Going on after a failed move would let the next write replace the unreadable file.
    if (!QFile::rename(m_path, aside))
        throw StateError(QStringLiteral("cannot move the unreadable box ") + m_path + QStringLiteral(" aside"));
    m_keptAside = aside;
    if (logger.isSet())
        logger->e(QStringLiteral("Box %1 cannot be read: %2; kept as %3 and started empty")
                      .arg(QFileInfo(m_path).fileName(), reason, QFileInfo(aside).fileName()));
}

void KeyValueBox::persist() const
{
    if (isInMemory())
        return;
    QByteArray content = QJsonDocument(m_entries).toJson(QJsonDocument::Compact);
    if (m_key)
        content = kSealedMagic + Crypto::aesGcmSeal(*m_key, content, kSealedMagic);
    // QSaveFile writes to a temporary file that replaces the box at commit(), so a failure on the
    // way leaves the previous content.
    QSaveFile file(m_path);
    // Only its owner reads a box, sealed or not.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(content) != content.size() || !file.commit())
        throw StateError(QStringLiteral("cannot write the box ") + m_path + QStringLiteral(": ") + file.errorString());
}

bool KeyValueBox::contains(const QString &key) const
{
    return m_entries.contains(key);
}

QStringList KeyValueBox::keys() const
{
    return m_entries.keys();
}

QVariant KeyValueBox::read(const QString &key) const
{
    const QJsonValue value = m_entries.value(key);
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool();
    // A missing key and a value of another type, such as a number, both give an invalid QVariant.
    return {};
}

std::optional<QString> KeyValueBox::readText(const QString &key) const
{
    const QJsonValue value = m_entries.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<bool> KeyValueBox::readBool(const QString &key) const
{
    const QJsonValue value = m_entries.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

void KeyValueBox::write(const QString &key, const QString &value)
{
    change([&](QJsonObject &entries) { entries.insert(key, value); });
}

void KeyValueBox::write(const QString &key, bool value)
{
    change([&](QJsonObject &entries) { entries.insert(key, value); });
}

void KeyValueBox::remove(const QString &key)
{
    // An absent key changes nothing, so the file is not rewritten.
    if (m_entries.contains(key))
        change([&](QJsonObject &entries) { entries.remove(key); });
}

void KeyValueBox::change(const std::function<void(QJsonObject &)> &edit)
{
    // The entries in memory follow the file: a failed write leaves both as they were.
    QJsonObject entries = m_entries;
    edit(entries);
    // persist() writes m_entries, so the edited copy must be in place first; entries then holds
    // the old state. If an edit turns "x" into "y" and the write fails, the second swap brings "x"
    // back.
    std::swap(m_entries, entries);
    try {
        persist();
    } catch (...) {
        std::swap(m_entries, entries);
        throw;
    }
}

} // namespace varnok
