/*
 * Presents a multipart form upload, with its text fields and one file, as a single read-only
 * device, so the file is streamed and not loaded into memory. The constructor builds the bytes
 * before and after the file; readData joins the three sections by one running position. The device
 * must be opened before its size is asked, as open measures the file, and contentType must go with
 * the body because it names the same boundary.
 */
#include "utilities/multipart_file_device.h"

#include <QRandomGenerator>
#include <QUrl>

#include <cstring>

namespace varnok {

namespace {

QByteArray quoted(const QString &text)
{
    QByteArray plain = text.toUtf8();
    // Backslashes are doubled first, or those added before quotes would be doubled too. A line
    // break would end the header line early, so it becomes "_".
    plain.replace('\\', "\\\\").replace('"', "\\\"").replace('\r', '_').replace('\n', '_');
    return '"' + plain + '"';
}

} // namespace

MultipartFileDevice::MultipartFileDevice(const QList<QPair<QString, QString>> &fields, const QString &fileField,
                                         const QString &fileName, const QString &localPath, QObject *parent)
    : QIODevice(parent), m_file(localPath)
{
    // Random, because the boundary must not occur in the fields or the file, which are not
    // searched for it.
    m_boundary = "varnok-" + QByteArray::number(QRandomGenerator::global()->generate64(), 16)
        + QByteArray::number(QRandomGenerator::global()->generate64(), 16);
    for (const auto &[name, value] : fields) {
        m_head += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=" + quoted(name) + "\r\n\r\n" + value.toUtf8()
            + "\r\n";
    }
    // The plain name for every server, the extended one for names beyond ASCII.
    m_head += "--" + m_boundary + "\r\nContent-Disposition: form-data; name=" + quoted(fileField) + "; filename="
        + quoted(fileName) + "; filename*=UTF-8''" + QUrl::toPercentEncoding(fileName)
        + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    // The leading line break belongs to the boundary, not to the file's content.
    m_tail = "\r\n--" + m_boundary + "--\r\n";
}

QByteArray MultipartFileDevice::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

bool MultipartFileDevice::open(OpenMode mode)
{
    // The WriteOnly bit is part of ReadWrite as well, so both modes are refused.
    if ((mode & QIODevice::WriteOnly) || !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(m_file.errorString());
        return false;
    }
    // Measured once per open: bytes added to the file later are not sent, which keeps the body at
    // the size announced.
    m_fileSize = m_file.size();
    m_position = 0;
    // Unbuffered: the pieces asked for are read straight from the file.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void MultipartFileDevice::close()
{
    m_file.close();
    QIODevice::close();
}

qint64 MultipartFileDevice::size() const
{
    return m_head.size() + m_fileSize + m_tail.size();
}

bool MultipartFileDevice::seek(qint64 position)
{
    if (position < 0 || position > size() || !QIODevice::seek(position))
        return false;
    // Only the position is set here; readData moves the file itself when it next needs it.
    m_position = position;
    return true;
}

bool MultipartFileDevice::atEnd() const
{
    return m_position >= size();
}

qint64 MultipartFileDevice::readData(char *data, qint64 maxSize)
{
    qint64 done = 0;
    // One call may cross sections. With a head of 100 bytes, a file of 50 and a tail of 20, a read
    // of 160 from the start takes 100, 50 and 10.
    while (done < maxSize && m_position < size()) {
        qint64 n = 0;
        if (m_position < m_head.size()) {
            n = std::min(maxSize - done, m_head.size() - m_position);
            std::memcpy(data + done, m_head.constData() + m_position, size_t(n));
        } else if (m_position < m_head.size() + m_fileSize) {
            const qint64 at = m_position - m_head.size();
            // After a seek the file may stand elsewhere, so it is moved to the offset that the
            // running position gives.
            if (m_file.pos() != at && !m_file.seek(at))
                return done > 0 ? done : -1;
            n = m_file.read(data + done, std::min(maxSize - done, m_fileSize - at));
            if (n <= 0) {
                setErrorString(m_file.errorString());
                // Bytes already gathered are handed over first; -1 is returned only when there are
                // none.
                return done > 0 ? done : -1; // the file shrank or cannot be read
            }
        } else {
            const qint64 at = m_position - m_head.size() - m_fileSize;
            n = std::min(maxSize - done, m_tail.size() - at);
            std::memcpy(data + done, m_tail.constData() + at, size_t(n));
        }
        done += n;
        m_position += n;
    }
    return done;
}

} // namespace varnok
