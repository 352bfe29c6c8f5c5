#include "utilities/response_body_sink.h"

#include "utilities/errors.h"

#include <QFile>
#include <QSaveFile>

namespace varnok {

ResponseBodySink::ResponseBodySink(const HttpRequest &request)
    : m_path(request.downloadTo), m_placement(request.downloadPlacement), m_maxMemory(request.maxBodyBytes)
{
}

// An uncommitted QSaveFile drops what it wrote: a replaced file is never half-written.
ResponseBodySink::~ResponseBodySink() = default;

bool ResponseBodySink::toFile(int status) const
{
    return !m_path.isEmpty() && status >= 200 && status < 300;
}

bool ResponseBodySink::reportsProgress(int status) const
{
    return m_path.isEmpty() || (toFile(status) && !m_refused);
}

bool ResponseBodySink::open(const HttpResponse &head)
{
    if (m_file)
        return m_error.isEmpty();
    if (m_refused)
        return false;
    if (!m_placement) {
        auto atomic = std::make_unique<QSaveFile>(m_path);
        if (!atomic->open(QIODevice::WriteOnly))
            m_error = atomic->errorString();
        m_file = std::move(atomic);
        return m_error.isEmpty();
    }
    const std::optional<qint64> offset = m_placement(head);
    auto direct = std::make_unique<QFile>(m_path);
    if (!offset || *offset < 0 || (*offset > 0 && direct->size() < *offset)) {
        m_refused = true;
        return false;
    }
    if (!direct->open(QIODevice::ReadWrite) || !direct->resize(*offset) || !direct->seek(*offset))
        m_error = direct->errorString();
    m_file = std::move(direct);
    return m_error.isEmpty();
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
    if (!open(head))
        return !m_refused; // a write error is reported at the end
    if (m_file->write(bytes.data(), bytes.size()) != bytes.size())
        m_error = m_file->errorString();
    return true;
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
    if (m_error.isEmpty()) {
        if (auto *atomic = qobject_cast<QSaveFile *>(m_file.get())) {
            if (!atomic->commit())
                m_error = atomic->errorString();
        } else if (!m_file->flush()) {
            m_error = m_file->errorString();
        }
    }
    if (!m_error.isEmpty())
        throw VarnokError(QStringLiteral("cannot write %1: %2").arg(m_path, m_error));
}

} // namespace varnok
