#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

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
        QByteArray key;      // 32 bytes; empty when unavailable
        QString protectedBy; // "dpapi", "secret-service", "device" or "file"
        bool created = false;
        // The key store that keeps the key did not answer: the key file is
        // left as it is, and this run has no key (nothing sealed can be read).
        bool unavailable = false;
    };
    // How long a key store that does not answer is waited for at start.
    struct Waiting {
        int attempts = 3;
        std::chrono::milliseconds pause{400};
    };
    // Reads the key file, or makes a new key and the file when there is none
    // (or when the store answers that the kept key is gone, or it does not
    // open: the old file is kept aside).
    static Result obtain(const QString &file, KeyProtector *protector, const QByteArray &deviceKey, Waiting waiting);
    static Result obtain(const QString &file, KeyProtector *protector, const QByteArray &deviceKey)
    {
        return obtain(file, protector, deviceKey, Waiting());
    }

    static constexpr const char *fileName = "varnok_desk.key";
};

} // namespace varnok
