#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace varnok {

// Where the signed-in session is kept between runs. It holds secrets, so the
// file is sealed with AES-256-GCM under the device key.
class SessionStorage {
public:
    virtual ~SessionStorage() = default;
    virtual std::optional<QByteArray> load() = 0;
    virtual void save(const QByteArray &session) = 0;
    virtual void remove() = 0;
};

class EncryptedFileSessionStorage : public SessionStorage {
public:
    // A session sealed with one of `legacyKeys` is read and sealed again with `key`.
    EncryptedFileSessionStorage(QString path, QByteArray key, QList<QByteArray> legacyKeys = {});
    std::optional<QByteArray> load() override;
    void save(const QByteArray &session) override;
    void remove() override;

private:
    QString m_path;
    QByteArray m_key;
    QList<QByteArray> m_legacyKeys;
};

class MemorySessionStorage : public SessionStorage {
public:
    std::optional<QByteArray> load() override { return m_data; }
    void save(const QByteArray &session) override { m_data = session; }
    void remove() override { m_data.reset(); }

private:
    std::optional<QByteArray> m_data;
};

} // namespace varnok
