/*
 * Sorts MIME types into FileType categories by way of one constant table, whose rows are indexed
 * by the enum's value. The name and MIME list functions read a row directly; getFileType goes the
 * other way and walks the types in allFileTypes order until a row's list holds the string. Both
 * tables are built on first use and not changed afterwards, so the references handed out stay good
 * while the program runs.
 */
#include "utilities/file_type.h"

#include <array>

namespace varnok {

namespace {
struct Entry {
    const char *name;
    QStringList mimes;
};

// Rows must stand in the enum's declaration order, since callers index with size_t(type): pdf has
// the value 6 and so finds the seventh row. A new enumerator needs its row at the same position
// and the array size raised.
const std::array<Entry, 14> &table()
{
    static const std::array<Entry, 14> entries{{
        {"picture", {"image/jpeg", "image/png", "image/gif", "image/heic", "image/webp", "image/avif", "image/tiff",
                     "image/svg+xml", "image/bmp", "image/apng"}},
        {"video", {"video/mp4", "video/x-matroska", "video/x-msvideo", "video/mpeg", "video/webm", "video/quicktime",
                   "video/x-ms-asf", "application/vnd.rn-realmedia", "application/mxf", "video/3gpp", "video/x-flv",
                   "application/x-shockwave-flash", "video/ogg", "video/x-m4v", "video/mp2t", "video/bluray",
                   "video/x-ms-wmv", "audio/3gpp", "audio/x-pn-realaudio", "application/vnd.ms-asf",
                   "application/vnd.adobe.flash.movie", "model/vnd.mts", "text/vnd.trolltech.linguist"}},
        {"subtitle", {"application/x-subrip"}},
        {"iso", {"application/octet-stream"}},
        {"exe", {"application/vnd.microsoft.portable-executable", "application/vnd.android.package-archive"}},
        {"ebook", {"application/epub+zip", "application/vnd.amazon.ebook", "application/x-mobipocket-ebook"}},
        {"pdf", {"application/pdf"}},
        {"word", {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
        {"ppt", {"application/x-ole-storage"}},
        {"excel", {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
        {"zip", {"application/zip", "application/gzip", "application/java-archive", "application/x-rar",
                 "application/x-7z-compressed", "application/x-xz"}},
        {"txt", {"text/plain"}},
        {"empty", {"application/x-empty"}},
        {"other", {}},
    }};
    return entries;
}
} // namespace

const QStringList &fileTypeMimeTypes(FileType type)
{
    return table()[size_t(type)].mimes;
}

QString fileTypeName(FileType type)
{
    return QLatin1String(table()[size_t(type)].name);
}

QString fileTypeToString(FileType type)
{
    return QStringLiteral("FileType.") + fileTypeName(type);
}

const QList<FileType> &allFileTypes()
{
    static const QList<FileType> all{FileType::picture, FileType::video, FileType::subtitle, FileType::iso,
                                     FileType::exe, FileType::ebook, FileType::pdf, FileType::word,
                                     FileType::ppt, FileType::excel, FileType::zip, FileType::txt,
                                     FileType::empty, FileType::other};
    return all;
}

FileType getFileType(const std::optional<QString> &mimeType)
{
    if (!mimeType || mimeType->isEmpty())
        return FileType::other;
    // The first matching row wins, so a MIME type listed twice would go to the earlier one.
    // "application/octet-stream" comes out as iso; other has an empty list and never matches here.
    for (FileType type : allFileTypes())
        if (fileTypeMimeTypes(type).contains(*mimeType, Qt::CaseSensitive))
            return type;
    return FileType::other;
}

} // namespace varnok
