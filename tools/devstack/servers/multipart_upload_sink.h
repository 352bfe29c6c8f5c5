#pragma once

#include "http/mini_http_server.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

class QFile;

namespace devstack {

// One part of an uploaded form: a field's text, or a file spooled to disk.
struct SpooledPart {
    QString name;
    QString fileName;
    bool isFile = false;
    QByteArray text;   // fields only
    QString spoolPath; // files only: where its bytes are until claimed
    qint64 size = 0;
};

// A multipart/form-data body parsed while it arrives: file parts go straight
// into files of the spool folder, so an upload of any size needs no memory.
// Spooled files nobody claimed are removed with the sink.
class MultipartUploadSink : public BodySink {
public:
    // None when the content type names no boundary.
    static std::shared_ptr<MultipartUploadSink> create(const QByteArray &contentType, const QString &spoolDir);
    ~MultipartUploadSink() override;

    bool write(QByteArrayView bytes) override;
    bool finish() override;

    const QList<SpooledPart> &parts() const { return m_parts; }
    QString field(const QString &name) const;
    // Moves a spooled file to `target`, replacing what is there; false when it cannot.
    bool claim(const SpooledPart &part, const QString &target);

private:
    MultipartUploadSink(QByteArray boundary, QString spoolDir);

    enum class Stage { preamble, afterDelimiter, headers, data, done, broken };
    bool step();
    bool startPart(const QByteArray &headerBlock);
    bool appendData(QByteArrayView bytes);
    bool endPart();

    QByteArray m_delimiter; // "\r\n--" + boundary: what ends a part's data
    QString m_spoolDir;
    Stage m_stage = Stage::preamble;
    QByteArray m_pending;
    QList<SpooledPart> m_parts;
    std::unique_ptr<QFile> m_file;
};

} // namespace devstack
