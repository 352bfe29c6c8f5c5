/*
 * Decodes in two passes on Windows, one to measure and one to fill, and in one call elsewhere.
 */
#include "platform/console_text.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace varnok {

QString consoleText(const QByteArray &bytes)
{
#ifdef Q_OS_WIN
    // MultiByteToWideChar fails on a length of zero, so empty input returns early.
    if (bytes.isEmpty())
        return {};
    const int length = MultiByteToWideChar(GetOEMCP(), 0, bytes.constData(), int(bytes.size()), nullptr, 0);
    QString text(length, Qt::Uninitialized);
    MultiByteToWideChar(GetOEMCP(), 0, bytes.constData(), int(bytes.size()), reinterpret_cast<wchar_t *>(text.data()), length);
    return text;
#else
    return QString::fromLocal8Bit(bytes);
#endif
}

} // namespace varnok
