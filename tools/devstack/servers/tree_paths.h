#pragma once

#include <QString>

#include <optional>

namespace devstack {

// Maps the server's absolute paths ("/home/x/a.txt") to files under one root
// folder and refuses every path that would leave it: ".." segments, symbolic
// links that point outside, NUL bytes. Immutable, so any thread may use it.
class TreePaths {
public:
    enum class Dots {
        Refuse, // ".." anywhere refuses the path (portal)
        Clamp,  // ".." above the root stays at the root, like a chroot (sftp)
    };

    explicit TreePaths(const QString &rootDir);

    const QString &root() const { return m_root; }

    // "/a/b" without ".", "..", doubled or trailing slashes; none when refused.
    static std::optional<QString> normalize(const QString &serverPath, Dots dots);

    // The local path of a server path, or none when the path (or the link it
    // is) leads outside the tree. The path itself need not exist.
    std::optional<QString> resolve(const QString &serverPath, Dots dots = Dots::Refuse) const;

    // The server path of a local path inside the tree ("/" for the root).
    QString toServerPath(const QString &localPath) const;

    // True when the local path, with its links followed, stays in the tree.
    bool staysInside(const QString &localPath) const;

private:
    bool isInside(const QString &canonical) const;

    QString m_root; // canonical, no trailing slash
};

} // namespace devstack
