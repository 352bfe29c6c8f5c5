/*
 * Composes and writes the stream that marks a file as coming from the Internet zone. zoneMarkFor
 * only builds the path and the text, on any platform; markAsDownloaded puts them on disk.
 */
#include "platform/zone_mark.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace varnok {

ZoneMark zoneMarkFor(const QString &localPath, const QUrl &source)
{
    ZoneMark mark;
    // On Windows "C:/tmp/a.exe" gives "C:\tmp\a.exe:Zone.Identifier".
    mark.streamPath = QDir::toNativeSeparators(localPath) + QStringLiteral(":Zone.Identifier");
    mark.content = QByteArrayLiteral("[ZoneTransfer]\r\nZoneId=3\r\n");
    if (source.isValid() && !source.isEmpty()) {
        // Fully encoded: a line end in a hostile path cannot add a line (a lower zone).
        const QByteArray host = source.adjusted(QUrl::RemoveUserInfo).toEncoded(QUrl::FullyEncoded);
        mark.content += QByteArrayLiteral("HostUrl=") + host + QByteArrayLiteral("\r\n");
    }
    return mark;
}

bool markAsDownloaded(const QString &localPath, const QUrl &source)
{
#ifdef Q_OS_WIN
    const ZoneMark mark = zoneMarkFor(localPath, source);
    const std::wstring path = mark.streamPath.toStdWString();
    // CREATE_ALWAYS empties a mark that is already there, so no tail of a longer one remains. On a
    // file system without alternate streams, such as FAT32, the open fails and the answer is
    // false.
    HANDLE stream = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (stream == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(stream, mark.content.constData(), DWORD(mark.content.size()), &written, nullptr);
    CloseHandle(stream);
    return ok && written == DWORD(mark.content.size());
#else
    Q_UNUSED(localPath);
    Q_UNUSED(source);
    return false;
#endif
}

} // namespace varnok
