#pragma once

#include "utilities/http_client.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

class QFile;

namespace varnok {

// Where an answer's body goes as it arrives. A download's 2xx body goes to its
// file, never through a link: without a placement into a new file under a
// passing name, moved over the file once everything came; with one, written
// in place from the offset the placement gives (offset 0: a new file moved
// into place first; else the existing file, which must be a plain one of this
// user's), and what came stays if the transfer breaks. A body passing the
// request's size limit or the disk's free space is ended there and its file
// removed. Every other body stays in memory.
class ResponseBodySink {
public:
    explicit ResponseBodySink(const HttpRequest &request);
    ~ResponseBodySink();
    ResponseBodySink(const ResponseBodySink &) = delete;
    ResponseBodySink &operator=(const ResponseBodySink &) = delete;

    // Takes the next bytes of the body of an answer with this head. False once
    // the body is refused or stopped: the exchange should be ended.
    bool take(const HttpResponse &head, QByteArrayView bytes);
    // The answer is complete: a successful download without a body still makes
    // (or empties) its file, and the file is committed. Throws BodyRefusedError,
    // DownloadLimitError or VarnokError (the file cannot be written).
    void complete(const HttpResponse &head);
    bool refused() const { return m_refused; }
    bool stopped() const { return !m_error.isEmpty(); }
    // Throws what stopped the body on its way to the file, if anything did
    // (it then ended the exchange, which reports a mere network failure).
    void throwIfStopped() const;
    // An answer kept in memory passed the request's cap and was dropped.
    bool tooLarge() const { return m_tooLarge; }
    // Whether a progress report of this answer is the file's (an error page's bytes are not).
    bool reportsProgress(int status) const;
    QByteArray memoryBody() const { return m_memory; }

private:
    bool open(const HttpResponse &head);
    bool toFile(int status) const;
    // Whether `more` bytes still fit; stops the body when they do not.
    bool fits(qint64 more);
    void stop(bool limit, const QString &why);
    void discardFile();

    QString m_path;
    QString m_passing; // the new file's name until it is moved over m_path
    DownloadPlacement m_placement;
    std::unique_ptr<QFile> m_file;
    QString m_error;
    bool m_limitHit = false;
    bool m_refused = false;
    qint64 m_maxMemory = 0;
    bool m_tooLarge = false;
    QByteArray m_memory;
    // Limits: the file's end may not pass m_maxFile; what is written from
    // m_roomFrom on may not pass m_room (the free space, less the reserve, when last read).
    qint64 m_maxFile = -1;
    qint64 m_keepFree = 0;
    qint64 m_end = 0;
    qint64 m_roomFrom = 0;
    qint64 m_room = -1;
};

} // namespace varnok
