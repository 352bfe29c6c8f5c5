#pragma once

#include <QString>

#include <memory>

class QFile;

namespace varnok {

// Files and folders of this user's that no one else can have placed or
// redirected: nothing here follows a link, and what is there already must be
// the user's own.

// Makes the folder, closed to others, unless it is there (its parents as
// needed); answers why it cannot be used ("" when it is a real folder of
// this user's, now closed to others).
QString ensurePrivateFolder(const QString &path);

// A new file, closed to others, open for reading and writing; null (and why
// in `error`) when anything, a link included, is there already.
std::unique_ptr<QFile> createNewFile(const QString &path, QString *error);

// An existing plain file of this user's, open for reading and writing; null
// (and why) for a link, a folder, a file of another user or one with other
// names (hard links).
std::unique_ptr<QFile> openOwnFile(const QString &path, QString *error);

// Moves `from` over `to` in one step; a link at `to` is replaced, never followed.
bool replaceFile(const QString &from, const QString &to, QString *error);

// Creates `name` in the folder, or else "name (1).ext", "name (2).ext"...,
// whichever is free first, each claimed by an exclusive create so that two
// savers never share one; answers its path ("" and why when none could be made).
QString createNumberedFile(const QString &folder, const QString &name, QString *error);

} // namespace varnok
