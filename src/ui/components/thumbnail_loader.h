#pragma once

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <memory>

namespace varnok {
class RemoteFiles;
class Server;
}

namespace varnok::ui {

// Row thumbnails of one server's pictures: asked for by the rows being
// painted, fetched a few at a time, kept in a bounded cache. Asks for rows
// that scrolled away before their turn are dropped (keepOnly). A remote
// thumbnail that fails is not asked again; the row shows the photo icon.
class ThumbnailLoader : public QObject {
    Q_OBJECT
public:
    static constexpr int maxRunning = 3;

    ThumbnailLoader(RemoteFiles &remote, std::shared_ptr<Server> server, QObject *parent = nullptr);

    // The image when it is here; otherwise null, and the fetch is queued
    // (`localFile`: read from this machine instead, for uploads).
    QImage image(const QString &path, const QString &localFile = {});
    bool hasFailed(const QString &path) const { return m_failed.contains(path); }
    // Drops queued asks for paths not in the set (the rows on screen).
    void keepOnly(const QSet<QString> &paths);

    int runningCount() const { return m_running; }
    int queuedCount() const { return int(m_queue.size()); }
    // Every remote fetch started so far, for tests.
    const QStringList &fetched() const { return m_fetched; }

signals:
    void ready(const QString &path);

private:
    void pump();
    void finish(const QString &path, const QImage &image);

    RemoteFiles &m_remote;
    std::shared_ptr<Server> m_server;
    QCache<QString, QImage> m_cache{600};
    QSet<QString> m_failed;
    QStringList m_queue;
    QSet<QString> m_inFlight;
    QStringList m_fetched;
    int m_running = 0;
};

} // namespace varnok::ui
