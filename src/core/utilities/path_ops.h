#pragma once

#include <QCoroTask>
#include <QString>

namespace varnok {

// Moves a local file: a rename, or, where renaming fails with a file-system
// error (across volumes, say), a copy followed by deleting the source.
// Completes with the file's new path; other failures are thrown.
QCoro::Task<QString> moveFile(QString source, QString destination);

// Creates the folder as needed and leaves it to its owner alone (0700).
bool makeOwnerOnlyFolder(const QString &path);

} // namespace varnok
