/*
 * Downloads pictures and keeps them in memory up to a byte limit, dropping the least recently
 * fetched or stored first. Callers of fetch for one address share a download: the first marks it
 * in flight, the others wait for the settled signal and then look in the cache.
 */
#include "services/image_cache.h"

#include "utilities/errors.h"
#include "utilities/http_retry.h"

#include <QCoroSignal>
#include <QPointer>

#include <chrono>

namespace varnok {

namespace {
constexpr std::chrono::seconds fetchTimeout{10};
} // namespace

ImageCache::ImageCache(qint64 byteLimit, QObject *parent) : QObject(parent), m_byteLimit(byteLimit)
{
}

std::optional<QByteArray> ImageCache::cached(const QUrl &url) const
{
    const auto it = m_images.constFind(url);
    if (it == m_images.constEnd())
        return std::nullopt;
    return *it;
}

void ImageCache::put(const QUrl &url, const QByteArray &bytes)
{
    if (!url.isValid() || bytes.isEmpty())
        return;
    keep(url, bytes);
}

QCoro::Task<QByteArray> ImageCache::fetch(QUrl url)
{
    QPointer<ImageCache> self(this);
    // Someone asks already: wait for that answer.
    while (m_inFlight.contains(url)) {
        // Bounded: a cache that dies meanwhile never signals again.
        co_await qCoro(this, &ImageCache::settled, std::chrono::seconds(30));
        if (!self)
            throw StateError(QStringLiteral("the image cache is gone"));
    }
    // A waiter whose download failed finds nothing here and goes on to download for itself.
    if (const auto bytes = cached(url)) {
        // Moved to the end of the order, so a picture in use is dropped last.
        m_order.removeOne(url);
        m_order.append(url);
        co_return *bytes;
    }
    m_inFlight.insert(url);
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> downloaded = download(url);
        bytes = co_await std::move(downloaded);
    } catch (...) {
        // Waiters must be released on failure too, with the mark removed before the signal so that
        // their loop ends.
        if (self) {
            m_inFlight.remove(url);
            emit settled(url);
        }
        throw;
    }
    if (!self)
        co_return bytes;
    m_inFlight.remove(url);
    // Stored before the signal, so woken waiters find the bytes.
    keep(url, bytes);
    emit settled(url);
    co_return bytes;
}

QCoro::Task<QByteArray> ImageCache::download(QUrl url)
{
    QCoro::Task<HttpResponse> sent = sendWithRetry(HttpClient(), HttpRequest::get(url, fetchTimeout),
                                                   retryOnNetworkErrors(2), ExpectStatus::exactly(200));
    const HttpResponse response = co_await std::move(sent);
    if (response.body.isEmpty())
        throw FormatError(QStringLiteral("an empty picture at ") + url.toString());
    co_return response.body;
}

void ImageCache::keep(const QUrl &url, const QByteArray &bytes)
{
    // A replaced picture's size is subtracted first, or it would count twice.
    if (const auto it = m_images.constFind(url); it != m_images.constEnd()) {
        m_bytesHeld -= it->size();
        m_order.removeOne(url);
    }
    m_images.insert(url, bytes);
    m_order.append(url);
    m_bytesHeld += bytes.size();
    // The newest stays even when it alone is over the limit.
    while (m_bytesHeld > m_byteLimit && m_order.size() > 1) {
        // With a limit of 100 and pictures of 60 and 30 held, adding 40 makes 130; dropping the 60
        // leaves 70.
        const QUrl oldest = m_order.takeFirst();
        m_bytesHeld -= m_images.take(oldest).size();
    }
}

} // namespace varnok
