#include "utilities/library_loader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace varnok {

#ifdef Q_OS_WIN
QString LibraryLoader::windowsFile(const QString &name, int majorVersion)
{
    // Only the DLLs shipped beside the program: a bare name would be searched
    // in the current folder and on PATH too, where anyone could put one.
    const QDir dir(QCoreApplication::applicationDirPath());
    const QString versioned = dir.filePath(QStringLiteral("lib%1-%2.dll").arg(name).arg(majorVersion));
    return QFileInfo::exists(versioned) ? versioned : dir.filePath(QStringLiteral("lib%1.dll").arg(name));
}
#endif

LibraryLoader::LibraryLoader(const QString &name, int majorVersion)
{
#ifdef Q_OS_WIN
    m_library.setFileName(windowsFile(name, majorVersion));
#else
    m_library.setFileNameAndVersion(name, majorVersion);
#endif
    m_ok = m_library.load();
    if (!m_ok)
        m_error = m_library.errorString();
}

} // namespace varnok
