#pragma once

#include "utilities/http_client.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

class QFileDevice;

namespace varnok {

// Where an answer's body goes as it arrives. A download's 2xx body goes to its
// file: replaced whole once everything came, or, with a placement, written in
// place from the offset the placement gives (what came stays if the transfer
// breaks). Every other body stays in memory.
class ResponseBodySink {
public:
    explicit ResponseBodySink(const HttpRequest &request);
    ~ResponseBodySink();
    ResponseBodySink(const ResponseBodySink &) = delete;
    ResponseBodySink &operator=(const ResponseBodySink &) = delete;

    // Takes the next bytes of the body of an answer with this head. False once
    // the placement refused the body: the exchange should be ended.
    bool take(const HttpResponse &head, QByteArrayView bytes);
    // The answer is complete: a successful download without a body still makes
    // (or empties) its file, and the file is committed. Throws BodyRefusedError
    // or VarnokError (the file cannot be written).
    void complete(const HttpResponse &head);
    bool refused() const { return m_refused; }
    // An answer kept in memory passed the request's cap and was dropped.
    bool tooLarge() const { return m_tooLarge; }
    // Whether a progress report of this answer is the file's (an error page's bytes are not).
    bool reportsProgress(int status) const;
    QByteArray memoryBody() const { return m_memory; }

private:
    bool open(const HttpResponse &head);
    bool toFile(int status) const;

    QString m_path;
    DownloadPlacement m_placement;
    std::unique_ptr<QFileDevice> m_file;
    QString m_error;
    bool m_refused = false;
    qint64 m_maxMemory = 0;
    bool m_tooLarge = false;
    QByteArray m_memory;
};

} // namespace varnok
