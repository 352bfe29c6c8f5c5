#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace varnok {

// The platform's key store, as this client uses it: it protects the random
// key of this installation, so that what the key seals cannot be opened from
// the files alone. Windows: DPAPI (the user's logon secret); Linux: the
// freedesktop secret service, where one runs.
class KeyProtector {
public:
    virtual ~KeyProtector() = default;
    // "dpapi", "secret-service": the name kept in the key file.
    virtual QString name() const = 0;
    virtual bool isAvailable() = 0;
    // What the key file keeps for the key; none when the store refused it.
    virtual std::optional<QByteArray> protect(const QByteArray &key) = 0;
    virtual std::optional<QByteArray> unprotect(const QByteArray &blob) = 0;
};

// The platform's protector, or none where the system has no key store.
std::unique_ptr<KeyProtector> makeNativeKeyProtector();

} // namespace varnok
