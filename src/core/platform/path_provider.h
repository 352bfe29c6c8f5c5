#pragma once

#include <QString>

namespace varnok {

// The temporary, cache, documents and downloads folders of this user. Tests
// (and VARNOK_DOCUMENTS_DIR for a run against the devstack) point them elsewhere.
class PathProvider {
public:
    PathProvider(QString temporaryDirectory, QString documentsDirectory, QString downloadsDirectory, QString cacheDirectory);
    // The system's folders; VARNOK_DOCUMENTS_DIR, when set, replaces the documents folder.
    static PathProvider system();
    // All four below one root folder.
    static PathProvider under(const QString &root);

    QString temporaryDirectory() const { return m_temporary; }
    QString documentsDirectory() const { return m_documents; }
    QString downloadsDirectory() const { return m_downloads; }
    // The user's own (downloaded files and previews go there, never to the shared temporary folder).
    QString cacheDirectory() const { return m_cache; }
    static QString systemCacheDirectory();

private:
    QString m_temporary;
    QString m_documents;
    QString m_downloads;
    QString m_cache;
};

} // namespace varnok
