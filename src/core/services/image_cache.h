#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>

#include <optional>

namespace varnok {

// Pictures fetched from their addresses (avatars), kept in memory so that
// every view of the same address shares one download. Several callers of an
// address that is being fetched wait for the same request. The oldest
// pictures go when the cache holds more than its limit. A failed fetch is not
// kept: the next caller tries again.
class ImageCache : public QObject {
    Q_OBJECT
public:
    explicit ImageCache(qint64 byteLimit = 16 * 1024 * 1024, QObject *parent = nullptr);

    // The picture's bytes (status 200 only); throws on failure.
    QCoro::Task<QByteArray> fetch(QUrl url);
    std::optional<QByteArray> cached(const QUrl &url) const;
    // Bytes known without asking (a picture just uploaded to that address).
    void put(const QUrl &url, const QByteArray &bytes);
    qint64 bytesHeld() const { return m_bytesHeld; }

signals:
    void settled(const QUrl &url);

private:
    QCoro::Task<QByteArray> download(QUrl url);
    void keep(const QUrl &url, const QByteArray &bytes);

    qint64 m_byteLimit;
    qint64 m_bytesHeld = 0;
    QHash<QUrl, QByteArray> m_images;
    QList<QUrl> m_order; // oldest first
    QSet<QUrl> m_inFlight;
};

} // namespace varnok
