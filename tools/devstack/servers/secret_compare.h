#pragma once

#include <QByteArray>
#include <QString>

namespace devstack {

// Compares secrets in time that does not depend on where they differ.
inline bool sameSecret(const QByteArray &a, const QByteArray &b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

inline bool sameSecret(const QString &a, const QString &b)
{
    return sameSecret(a.toUtf8(), b.toUtf8());
}

} // namespace devstack
