#pragma once

#include "tree_paths.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace devstack {

// The file operations behind the portal's "/dir/" endpoints, on a real folder
// tree. Every path given is a server path and goes through TreePaths first.
class FileTree {
public:
    explicit FileTree(const QString &rootDir) : m_paths(rootDir) {}

    const TreePaths &paths() const { return m_paths; }
    std::optional<QString> resolve(const QString &serverPath) const { return m_paths.resolve(serverPath); }

    // One directory entry as the portal lists it.
    QJsonObject entry(const QFileInfo &info, bool ignoreHiddens) const;
    QJsonArray list(const QString &localDir, bool ignoreHiddens, bool onlyFolders) const;
    QJsonArray search(const QString &localDir, const QString &query, bool recursive, bool ignoreHiddens,
                      int limit = 500) const;
    // Total bytes of the files below (or of the file itself); links are not followed.
    qint64 totalSize(const QString &localPath) const;

    // Copies or moves into the folder; a clashing name gets " (n)" added.
    // Answers the new local path, or an error text.
    bool copyInto(const QString &localSource, const QString &localDestDir, bool move, QString *result) const;
    // Moves into the trash folder (or deletes for good what is already there).
    bool removeToTrash(const QString &localPath, const QString &localTrashDir, QString *error) const;

    // Folders that must stay: the root, "/home", each home, its ".backup" and ".trash".
    bool isProtected(const QString &localPath) const;

    static QString mimeTypeOf(const QString &localPath);
    static QString sizeText(qint64 bytes);
    static bool isValidName(const QString &name);
    static bool isHidden(const QString &name) { return name.startsWith(QLatin1Char('.')); }
    // "name (1).ext", "name (2).ext", ... until free.
    static QString freeName(const QString &dir, const QString &name);
    static bool copyRecursively(const QString &source, const QString &target);

private:
    TreePaths m_paths;
};

} // namespace devstack
