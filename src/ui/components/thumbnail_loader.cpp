/*
 * Supplies thumbnails without making the caller wait for the remote side. image answers from the
 * cache, reads a local file on the spot, or queues the path and returns a null image. pump starts
 * queued fetches up to maxRunning; each ends in finish, which stores the picture or marks the path
 * failed, emits ready and calls pump for the next.
 */
#include "components/thumbnail_loader.h"

#include "models/remote_files.h"
#include "utilities/async.h"

#include <QImageReader>
#include <QPointer>

namespace varnok::ui {

namespace {

constexpr QSize thumbSize(45, 90);

// Path and server are taken by value because the coroutine can outlive the call. An error or
// unreadable bytes leave the image null, and done still runs so that the running slot is freed.
QCoro::Task<> fetchThumbnail(QPointer<ThumbnailLoader> loader, const RemoteFiles &remote, std::shared_ptr<Server> server, QString path,
                             std::function<void(const QString &, const QImage &)> done)
{
    QImage image;
    try {
        QCoro::Task<QByteArray> fetched = remote.thumbnail(server, path, thumbSize);
        const QByteArray bytes = co_await std::move(fetched);
        image.loadFromData(bytes);
    } catch (const std::exception &) {
        // shown as the photo icon
    }
    if (loader)
        done(path, image);
}

} // namespace

ThumbnailLoader::ThumbnailLoader(RemoteFiles &remote, std::shared_ptr<Server> server, QObject *parent)
    : QObject(parent), m_remote(remote), m_server(std::move(server))
{
}

QImage ThumbnailLoader::image(const QString &path, const QString &localFile)
{
    // The prefix keeps a local picture apart from a remote one in the cache.
    const QString key = localFile.isEmpty() ? path : QStringLiteral("local:") + localFile;
    if (QImage *cached = m_cache.object(key))
        return *cached;
    if (!localFile.isEmpty()) {
        // Small local pictures decode quickly; read them scaled, once.
        QImageReader reader(localFile);
        // The picture is fitted into twice the thumb size, 90 by 180: one of 4000 by 3000 is read
        // at 90 by 67. If the size is unknown it is read unscaled.
        const QSize size = reader.size();
        if (size.isValid())
            reader.setScaledSize(size.scaled(thumbSize * 2, Qt::KeepAspectRatio));
        QImage read = reader.read();
        if (read.isNull()) {
            m_failed.insert(path);
            return {};
        }
        m_cache.insert(key, new QImage(read));
        return read;
    }
    if (m_failed.contains(path) || m_inFlight.contains(path) || m_queue.contains(path) || !m_server)
        return {};
    m_queue.append(path);
    pump();
    return {};
}

void ThumbnailLoader::keepOnly(const QSet<QString> &paths)
{
    // Fetches already started run on, and their pictures are still cached.
    m_queue.removeIf([&](const QString &path) { return !paths.contains(path); });
}

void ThumbnailLoader::pump()
{
    while (m_running < maxRunning && !m_queue.isEmpty()) {
        const QString path = m_queue.takeFirst();
        // Marked before the fetch starts, so image does not queue the path again.
        m_inFlight.insert(path);
        m_fetched.append(path);
        ++m_running;
        QPointer<ThumbnailLoader> self(this);
        startDetached(fetchThumbnail(self, m_remote, m_server, path, [self](const QString &p, const QImage &image) {
            if (self)
                self->finish(p, image);
        }));
    }
}

void ThumbnailLoader::finish(const QString &path, const QImage &image)
{
    // The outcome is stored before ready goes out, so a slot that calls image finds the picture.
    --m_running;
    m_inFlight.remove(path);
    if (image.isNull())
        m_failed.insert(path);
    else
        m_cache.insert(path, new QImage(image));
    emit ready(path);
    pump();
}

} // namespace varnok::ui
