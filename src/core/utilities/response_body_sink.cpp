#include "utilities/response_body_sink.h"

#include "utilities/download_limit_error.h"
#include "utilities/formatter.h"
#include "utilities/own_files.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStorageInfo>

namespace varnok {

namespace {
// The free space is read again after this much was written (reading it costs a look at the mounts).
constexpr qint64 roomReadEvery = qint64(16) << 20;
} // namespace

ResponseBodySink::ResponseBodySink(const HttpRequest &request)
    : m_path(request.downloadTo), m_placement(request.downloadPlacement), m_maxMemory(request.maxBodyBytes),
      m_maxFile(request.maxFileBytes), m_keepFree(request.keepFreeBytes)
{
}

// A new file never moved into place is dropped: a replaced file is never half-written.
ResponseBodySink::~ResponseBodySink()
{
    m_file.reset();
    if (!m_passing.isEmpty())
        QFile::remove(m_passing);
}

bool ResponseBodySink::toFile(int status) const
{
    return !m_path.isEmpty() && status >= 200 && status < 300;
}

bool ResponseBodySink::reportsProgress(int status) const
{
    return m_path.isEmpty() || (toFile(status) && !m_refused && m_error.isEmpty());
}

void ResponseBodySink::discardFile()
{
    m_file.reset();
    QFile::remove(m_passing.isEmpty() ? m_path : m_passing);
    m_passing.clear();
}

void ResponseBodySink::stop(bool limit, const QString &why)
{
    if (!m_error.isEmpty())
        return;
    m_error = why;
    m_limitHit = limit;
    // Nothing of a file that is not what it should be stays behind.
    if (m_file)
        discardFile();
}

bool ResponseBodySink::fits(qint64 more)
{
    if (m_maxFile >= 0 && m_end + more > m_maxFile) {
        stop(true, QStringLiteral("the file is larger than the %1 it was said to be: the download was stopped and removed")
                       .arg(Formatter::formatBytes(m_maxFile)));
        return false;
    }
    if (m_room < 0 || m_end + more - m_roomFrom > m_room || m_end - m_roomFrom >= roomReadEvery) {
        const QStorageInfo volume(QFileInfo(m_path).absolutePath());
        if (volume.isValid()) {
            m_roomFrom = m_end;
            m_room = std::max<qint64>(0, volume.bytesAvailable() - m_keepFree);
        }
        if (volume.isValid() && m_end + more - m_roomFrom > m_room) {
            stop(true, QStringLiteral("not enough free space for the download (%1 free): it was stopped and removed")
                           .arg(Formatter::formatBytes(volume.bytesAvailable())));
            return false;
        }
    }
    return true;
}

bool ResponseBodySink::open(const HttpResponse &head)
{
    if (m_file || !m_error.isEmpty())
        return m_error.isEmpty();
    if (m_refused)
        return false;
    qint64 offset = 0;
    if (m_placement) {
        const std::optional<qint64> placed = m_placement(head);
        if (!placed || *placed < 0) {
            m_refused = true;
            return false;
        }
        offset = *placed;
    }
    QString why;
    if (offset == 0) {
        // A new file under a passing name: whatever sat at the place (a link
        // planted there included) is replaced, never written through.
        m_passing = QFileInfo(m_path).absolutePath() + QStringLiteral("/.incoming-")
            + QString::number(QRandomGenerator::global()->generate64(), 36);
        m_file = createNewFile(m_passing, &why);
        if (m_file && m_placement) {
            // Written in place from here on, so that a broken transfer can go on.
            if (replaceFile(m_passing, m_path, &why))
                m_passing.clear();
            else
                discardFile();
        }
    } else {
        m_file = openOwnFile(m_path, &why);
        if (m_file && m_file->size() < offset) {
            m_file.reset();
            m_refused = true;
            return false;
        }
        if (m_file && (!m_file->resize(offset) || !m_file->seek(offset)))
            why = m_file->errorString();
    }
    if (!m_file || !why.isEmpty()) {
        stop(false, why.isEmpty() ? QStringLiteral("cannot open %1").arg(m_path) : why);
        return false;
    }
    m_end = offset;
    // A length that cannot fit is refused before a byte is written.
    bool known = false;
    const qint64 length = head.header("Content-Length").toLongLong(&known);
    return fits(known && length > 0 ? length : 0);
}

bool ResponseBodySink::take(const HttpResponse &head, QByteArrayView bytes)
{
    if (!toFile(head.status)) {
        if (m_memory.size() + bytes.size() > m_maxMemory) {
            // Cut off: a peer must not make us hold what it likes.
            m_tooLarge = true;
            m_memory.clear();
            return false;
        }
        m_memory.append(bytes);
        return true;
    }
    if (!open(head) || !fits(bytes.size()))
        return false;
    if (m_file->write(bytes.data(), bytes.size()) != bytes.size()) {
        stop(false, m_file->errorString());
        return false;
    }
    m_end += bytes.size();
    return true;
}

void ResponseBodySink::throwIfStopped() const
{
    if (m_error.isEmpty())
        return;
    if (m_limitHit)
        throw DownloadLimitError(m_error);
    throw VarnokError(QStringLiteral("cannot write %1: %2").arg(m_path, m_error));
}

void ResponseBodySink::complete(const HttpResponse &head)
{
    if (!toFile(head.status))
        return;
    open(head);
    if (m_refused)
        throw BodyRefusedError(QStringLiteral("the answer of %1 was refused (status %2)")
                                   .arg(head.url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveUserInfo))
                                   .arg(head.status));
    throwIfStopped();
    QString why;
    if (!m_file->flush())
        why = m_file->errorString();
    m_file->close();
    if (why.isEmpty() && !m_passing.isEmpty() && replaceFile(m_passing, m_path, &why))
        m_passing.clear();
    if (!why.isEmpty())
        throw VarnokError(QStringLiteral("cannot write %1: %2").arg(m_path, why));
}

} // namespace varnok
