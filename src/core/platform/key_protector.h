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
    // A store that does not answer now (no session bus, a locked keyring) is
    // not a key that is gone: only `missing` lets the key file be set aside.
    struct Unprotected {
        enum class Outcome { opened, missing, unavailable };
        Outcome outcome = Outcome::missing;
        QByteArray key; // when opened
    };
    virtual Unprotected unprotect(const QByteArray &blob) = 0;
};

// The platform's protector, or none where the system has no key store.
std::unique_ptr<KeyProtector> makeNativeKeyProtector();

} // namespace varnok
