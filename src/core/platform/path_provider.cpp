/*
 * Holds four folder paths, chosen once at construction and handed out unchanged. system() asks Qt
 * and the environment, under() derives all of them from one root; neither creates a folder.
 */
#include "platform/path_provider.h"

#include <QDir>
#include <QStandardPaths>

namespace varnok {

PathProvider::PathProvider(QString temporaryDirectory, QString documentsDirectory, QString downloadsDirectory, QString cacheDirectory)
    : m_temporary(std::move(temporaryDirectory)), m_documents(std::move(documentsDirectory)), m_downloads(std::move(downloadsDirectory)),
      m_cache(std::move(cacheDirectory))
{
}

QString PathProvider::systemCacheDirectory()
{
#if defined(Q_OS_WIN)
    // Windows gives every user a temporary folder of their own.
    return QDir::tempPath() + QStringLiteral("/varnok_desk");
#else
    // Qt builds this path from the application's name, so the result depends on the name set by
    // the time of the call. On a shared system the temporary folder would be open to other users
    // too.
    QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache/varnok_desk");
    return cache;
#endif
}

PathProvider PathProvider::system()
{
    QString documents = qEnvironmentVariable("VARNOK_DOCUMENTS_DIR");
    if (documents.isEmpty())
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return PathProvider(QDir::tempPath(), documents, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation),
                        systemCacheDirectory());
}

// With "/t" the folders are /t/tmp, /t/documents, /t/downloads and /t/cache.
PathProvider PathProvider::under(const QString &root)
{
    const QDir dir(root);
    return PathProvider(dir.filePath(QStringLiteral("tmp")), dir.filePath(QStringLiteral("documents")),
                        dir.filePath(QStringLiteral("downloads")), dir.filePath(QStringLiteral("cache")));
}

} // namespace varnok
