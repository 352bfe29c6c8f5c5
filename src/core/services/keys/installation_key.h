#pragma once

#include <QByteArray>
#include <QString>

namespace varnok {

class KeyProtector;

// The random key of this installation, which seals the boxes, the kept session
// and the secret properties of the store. It lives in a key file of ours (0600):
// protected by the platform's key store when one serves, otherwise sealed with
// the device-derived key, and never with a zero key (a device without an id
// leaves the file's owner-only permissions as its only protection).
class InstallationKey {
public:
    struct Result {
        QByteArray key;      // 32 bytes
        QString protectedBy; // "dpapi", "secret-service", "device" or "file"
        bool created = false;
    };
    // Reads the key file, or makes a new key and the file when there is none
    // (or when the kept key can no longer be opened: the old file is kept aside).
    static Result obtain(const QString &file, KeyProtector *protector, const QByteArray &deviceKey);

    static constexpr const char *fileName = "varnok_desk.key";
};

} // namespace varnok
