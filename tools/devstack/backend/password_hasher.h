#pragma once

#include <QString>

namespace devstack {

// Salted PBKDF2-SHA256 password hashes: "pbkdf2-sha256$<iterations>$<salt>$<hash>".
namespace PasswordHasher {
QString hash(const QString &password);
bool verify(const QString &password, const QString &stored);
// Random bytes as URL-safe Base64 without padding.
QString randomToken(int bytes);
} // namespace PasswordHasher

} // namespace devstack
