#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace varnok {

// What a listing entry holds, from its MIME type; declaration order is lookup order.
enum class FileType { picture, video, subtitle, iso, exe, ebook, pdf, word, ppt, excel, zip, txt, empty, other };

const QStringList &fileTypeMimeTypes(FileType type);
QString fileTypeName(FileType type);     // "picture"
QString fileTypeToString(FileType type); // "FileType.picture"
const QList<FileType> &allFileTypes();

// Exact, case-sensitive match; absent, empty or unknown types are `other`.
FileType getFileType(const std::optional<QString> &mimeType);

} // namespace varnok
