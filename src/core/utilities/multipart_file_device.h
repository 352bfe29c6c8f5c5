#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QList>
#include <QPair>
#include <QString>

namespace varnok {

// A multipart/form-data body of text fields and one file part, read from the
// file while it is sent: the fields and the part's head, the file's bytes,
// the closing boundary. Its size is known before it is sent (a Content-Length,
// not chunks) and it can be read again from its start for another attempt.
class MultipartFileDevice : public QIODevice {
    Q_OBJECT
public:
    MultipartFileDevice(const QList<QPair<QString, QString>> &fields, const QString &fileField, const QString &fileName,
                        const QString &localPath, QObject *parent = nullptr);

    // Opens the file for reading; false (errorString) when it cannot be read.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 position) override;
    bool atEnd() const override;

    // "multipart/form-data; boundary=..."
    QByteArray contentType() const;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_boundary;
    QByteArray m_head; // the fields and the file part's head
    QByteArray m_tail; // the closing boundary
    QFile m_file;
    qint64 m_fileSize = 0;
    qint64 m_position = 0;
};

} // namespace varnok
