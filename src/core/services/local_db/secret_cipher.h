#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace varnok {

// Encrypts the secret properties of records at rest (AES-256-GCM, a fresh
// nonce per value, the property's name authenticated with it).
class SecretCipher {
public:
    // Values sealed with one of `legacyKeys` (an earlier installation's) open
    // too and are counted, so that the store can seal them again.
    explicit SecretCipher(std::optional<QByteArray> key, QList<QByteArray> legacyKeys = {});
    // Values opened with a legacy key so far.
    int legacyOpened() const { return m_legacyOpened; }

    bool hasKey() const { return m_key.has_value(); }
    // `property` is "Collection.property". Throws StateError without a key.
    QByteArray seal(const QString &plain, const QString &property) const;
    // Absent, with a warning logged, when the value does not open with this key
    // (a store from another device, or damaged). Throws StateError without a key.
    std::optional<QString> open(const QByteArray &sealed, const QString &property, qint64 recordId) const;

private:
    std::optional<QByteArray> m_key;
    QList<QByteArray> m_legacyKeys;
    mutable int m_legacyOpened = 0;
};

} // namespace varnok
