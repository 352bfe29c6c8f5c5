#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

namespace varnok {

// A small key-value box kept in one file, plain JSON or sealed with AES-256-GCM.
// Values are texts or bools. Every change is written at once, to a temporary
// file that then replaces the box, so a crash leaves the old or the new box.
// A box file that cannot be read (another key, damaged) is moved aside under
// another name, never deleted; an error is logged and the box starts empty.
class KeyValueBox {
public:
    static std::unique_ptr<KeyValueBox> openPlain(const QString &filePath);
    // `key`: 32 bytes. A box sealed with one of `legacyKeys` (an earlier
    // installation's) is read and sealed again with `key` at once.
    static std::unique_ptr<KeyValueBox> openEncrypted(const QString &filePath, const QByteArray &key,
                                                      const QList<QByteArray> &legacyKeys = {});
    // A box of this run only, in memory: no file is read or written (the key
    // that seals the box on disk is not to be had this run).
    static std::unique_ptr<KeyValueBox> openInMemory();
    bool isInMemory() const { return m_path.isEmpty(); }

    bool contains(const QString &key) const;
    QStringList keys() const;
    // An invalid QVariant when absent.
    QVariant read(const QString &key) const;
    std::optional<QString> readText(const QString &key) const;
    std::optional<bool> readBool(const QString &key) const;

    // Throw StateError when the box cannot be written.
    void write(const QString &key, const QString &value);
    void write(const QString &key, bool value);
    void remove(const QString &key);

    QString filePath() const { return m_path; }
    // Where an unreadable box file was moved when this box was opened, if anywhere.
    QString keptAsidePath() const { return m_keptAside; }

private:
    KeyValueBox(QString path, std::optional<QByteArray> key);
    void load(const QList<QByteArray> &legacyKeys = {});
    void persist() const;
    void change(const std::function<void(QJsonObject &)> &edit);
    void keepAside(const QString &reason);

    QString m_path;
    std::optional<QByteArray> m_key;
    QJsonObject m_entries;
    QString m_keptAside;
};

} // namespace varnok
