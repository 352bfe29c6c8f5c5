/*
 * Parses a multipart upload as its bytes arrive, writing file parts to spool files and keeping
 * plain fields in memory. write() appends each chunk to m_pending and runs step() until it can go
 * no further; the stage moves from preamble through delimiter, headers and data, and back to the
 * delimiter for each part. Once finish() reports a complete form, claim() moves a spool file to
 * its final place. Spool files not claimed by then are deleted with the sink.
 */
#include "multipart_upload_sink.h"

#include "multipart_form.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>

#include <cstdio>

namespace devstack {

namespace {
constexpr qsizetype maxHeaderBlock = 16 * 1024;
// Limits the text of one plain field; a longer one breaks the upload. File parts are not held to
// it.
constexpr qsizetype maxFieldSize = 64 * 1024;
} // namespace

std::shared_ptr<MultipartUploadSink> MultipartUploadSink::create(const QByteArray &contentType, const QString &spoolDir)
{
    const QByteArray boundary = MultipartForm::boundaryOf(contentType);
    if (boundary.isEmpty())
        return nullptr;
    return std::shared_ptr<MultipartUploadSink>(new MultipartUploadSink(boundary, spoolDir));
}

MultipartUploadSink::MultipartUploadSink(QByteArray boundary, QString spoolDir)
    : m_delimiter("\r\n--" + boundary), m_spoolDir(std::move(spoolDir))
{
    // The first delimiter has no line break before it; give it one so every
    // delimiter looks alike.
    m_pending = "\r\n";
}

MultipartUploadSink::~MultipartUploadSink()
{
    // Closes a file still being written before it is removed. Claimed parts have an empty path by
    // now, so their moved files are not touched.
    m_file.reset();
    for (const SpooledPart &part : std::as_const(m_parts))
        if (part.isFile && !part.spoolPath.isEmpty())
            QFile::remove(part.spoolPath);
}

QString MultipartUploadSink::field(const QString &name) const
{
    for (const SpooledPart &part : m_parts)
        if (!part.isFile && part.name == name)
            return QString::fromUtf8(part.text);
    return {};
}

bool MultipartUploadSink::claim(const SpooledPart &part, const QString &target)
{
    if (!part.isFile || part.spoolPath.isEmpty())
        return false;
    // rename() replaces the target in one step: a retried upload replaces the file whole.
    if (std::rename(QFile::encodeName(part.spoolPath).constData(), QFile::encodeName(target).constData()) != 0)
        return false;
    // Clearing the path hands the file over to the caller. `part` may itself be an element of this
    // list; once it is cleared, later comparisons match only paths that are already empty.
    for (SpooledPart &p : m_parts)
        if (p.spoolPath == part.spoolPath)
            p.spoolPath.clear();
    return true;
}

bool MultipartUploadSink::write(QByteArrayView bytes)
{
    if (m_stage == Stage::broken)
        return false;
    if (m_stage == Stage::done)
        return true; // the epilogue is ignored
    m_pending.append(bytes);
    while (step()) {
    }
    // step() returns false both when it needs more bytes and when the form is broken, so the stage
    // decides the answer.
    return m_stage != Stage::broken;
}

bool MultipartUploadSink::finish()
{
    // A body that stops before the closing delimiter is not complete, even if every write()
    // succeeded.
    return m_stage == Stage::done;
}

// One move of the parser over m_pending; false when it needs more bytes (or broke).
bool MultipartUploadSink::step()
{
    switch (m_stage) {
    case Stage::preamble: {
        const qsizetype at = m_pending.indexOf(m_delimiter);
        if (at < 0) {
            // A delimiter may be split between two chunks, so its length less one is kept. With
            // boundary abc the delimiter has 7 bytes, and the last 6 stay.
            const qsizetype keep = m_delimiter.size() - 1;
            if (m_pending.size() > keep)
                m_pending.remove(0, m_pending.size() - keep);
            return false;
        }
        m_pending.remove(0, at + m_delimiter.size());
        m_stage = Stage::afterDelimiter;
        return true;
    }
    case Stage::afterDelimiter:
        // Two bytes are needed to tell the closing dashes from the line break that starts a part.
        if (m_pending.size() < 2)
            return false;
        if (m_pending.startsWith("--")) {
            m_stage = Stage::done;
            m_pending.clear();
            return false;
        }
        if (!m_pending.startsWith("\r\n")) {
            m_stage = Stage::broken;
            return false;
        }
        m_pending.remove(0, 2);
        m_stage = Stage::headers;
        return true;
    case Stage::headers: {
        const qsizetype end = m_pending.indexOf("\r\n\r\n");
        if (end < 0) {
            // Checked only while the end of the block has not arrived, to stop m_pending growing
            // without limit.
            if (m_pending.size() > maxHeaderBlock)
                m_stage = Stage::broken;
            return false;
        }
        const QByteArray block = m_pending.left(end);
        m_pending.remove(0, end + 4);
        if (!startPart(block)) {
            m_stage = Stage::broken;
            return false;
        }
        m_stage = Stage::data;
        return true;
    }
    case Stage::data: {
        const qsizetype at = m_pending.indexOf(m_delimiter);
        if (at < 0) {
            // All but a possible start of the delimiter is data.
            const qsizetype safe = m_pending.size() - (m_delimiter.size() - 1);
            if (safe > 0) {
                if (!appendData(QByteArrayView(m_pending.constData(), safe))) {
                    m_stage = Stage::broken;
                    return false;
                }
                m_pending.remove(0, safe);
            }
            return false;
        }
        // The view points into m_pending, so the bytes must be stored before they are removed
        // below. A delimiter at 0 means there is nothing left to add, which appendData() accepts.
        if (!appendData(QByteArrayView(m_pending.constData(), at)) || !endPart()) {
            m_stage = Stage::broken;
            return false;
        }
        m_pending.remove(0, at + m_delimiter.size());
        m_stage = Stage::afterDelimiter;
        return true;
    }
    case Stage::done:
    case Stage::broken:
        return false;
    }
    return false;
}

bool MultipartUploadSink::startPart(const QByteArray &headerBlock)
{
    MultipartPart head;
    MultipartForm::readPartHeaders(headerBlock, &head);
    SpooledPart part;
    part.name = head.name;
    part.fileName = head.fileName;
    part.isFile = head.isFile;
    if (part.isFile) {
        QDir().mkpath(m_spoolDir);
        QTemporaryFile file(QDir(m_spoolDir).filePath(QStringLiteral("upload-XXXXXX")));
        // The temporary file only reserves a unique name. Without this it would be deleted when
        // `file` goes out of scope, while the part still needs it.
        file.setAutoRemove(false);
        if (!file.open())
            return false;
        part.spoolPath = file.fileName();
        file.close();
        m_file = std::make_unique<QFile>(part.spoolPath);
        if (!m_file->open(QIODevice::WriteOnly)) {
            // The part is not in m_parts yet, so the destructor would not find this file.
            QFile::remove(part.spoolPath);
            return false;
        }
    }
    m_parts.append(part);
    return true;
}

bool MultipartUploadSink::appendData(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return true;
    // Data belongs to the part that startPart() added last, so that call must have succeeded
    // first.
    SpooledPart &part = m_parts.last();
    part.size += bytes.size();
    if (!part.isFile) {
        if (part.text.size() + bytes.size() > maxFieldSize)
            return false;
        part.text.append(bytes);
        return true;
    }
    return m_file && m_file->write(bytes.data(), bytes.size()) == bytes.size();
}

bool MultipartUploadSink::endPart()
{
    // No open file means a plain field, whose text is already stored.
    if (!m_file)
        return true;
    // QFile buffers its writes, so a full disk may show only here. Closing through reset() would
    // give no result to check. The reset also keeps the next part from writing into this file.
    const bool flushed = m_file->flush();
    m_file.reset();
    return flushed;
}

} // namespace devstack
