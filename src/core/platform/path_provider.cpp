#include "platform/path_provider.h"

#include <QDir>
#include <QStandardPaths>

namespace varnok {

PathProvider::PathProvider(QString temporaryDirectory, QString documentsDirectory, QString downloadsDirectory)
    : m_temporary(std::move(temporaryDirectory)), m_documents(std::move(documentsDirectory)), m_downloads(std::move(downloadsDirectory))
{
}

PathProvider PathProvider::system()
{
    QString documents = qEnvironmentVariable("VARNOK_DOCUMENTS_DIR");
    if (documents.isEmpty())
        documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return PathProvider(QDir::tempPath(), documents, QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
}

PathProvider PathProvider::under(const QString &root)
{
    const QDir dir(root);
    return PathProvider(dir.filePath(QStringLiteral("tmp")), dir.filePath(QStringLiteral("documents")),
                        dir.filePath(QStringLiteral("downloads")));
}

} // namespace varnok
