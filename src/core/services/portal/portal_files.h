#pragma once

#include "services/local_db/path_item.h"
#include "utilities/http_client.h"

#include <QCoroTask>
#include <QJsonValue>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace varnok {

class Server;

// The "/dir/" endpoints of one server's portal, as the client speaks them:
// bodies, time limits, attempts and which failures are tried again. Every
// request goes to "http://" + portalHttp and carries the bearer header of the
// server's token at the time of the attempt (PortalSession).
//
// Failures are exceptions: NetworkError (time-out, socket), StatusError (an
// answer that does not count), FormatError (an answer that cannot be read),
// BodyRefusedError; callers decide what to keep and what to show. The object
// is a light handle: each call copies what it needs before it first waits.
class PortalFiles {
public:
    explicit PortalFiles(std::shared_ptr<Server> server);

    // The "p" parameter of a file: its path as UTF-8 in base64url, padding kept.
    static QString pathParameter(const QString &path);
    // "/dir/file?p=": the file's bytes.
    QUrl fileUrl(const QString &path) const;
    // "/dir/file?p=...&s=WxH": a small rendition of a picture (the rows' 45x90).
    QUrl thumbnailUrl(const QString &path, QSize size = QSize(45, 90)) const;
    // "/dir/stream?p=": the media stream of a file (the player sends the bearer header itself).
    QUrl streamUrl(const QString &path) const;

    // A listing or search entry as a new record, linked in memory to the
    // server (nothing is stored). FormatError unless the entry is an object
    // with a boolean "is_dir"; other keys of another type are taken as absent.
    static std::shared_ptr<PathItem> getPathItemFromServerDict(const QJsonValue &entry, const std::shared_ptr<Server> &server);
    // A whole listing or search answer: a JSON list of such entries, all or nothing.
    static PathItemList pathItemsFromAnswer(const QByteArray &body, const std::shared_ptr<Server> &server);
    // The same through a JSON document: the general way, for any answer.
    static PathItemList pathItemsFromDocument(const QByteArray &body, const std::shared_ptr<Server> &server);

    // POST "/dir/": the folder's entries in the server's order. 10 s per
    // attempt, up to 3 attempts after any failure; a success status other than
    // 200 is a StatusError (not tried again).
    QCoro::Task<PathItemList> list(QString folder, bool onlyFolders) const;
    // POST "/dir/s": entries below the folder whose names match; as list, up to 2 attempts.
    QCoro::Task<PathItemList> search(QString folder, QString query) const;
    // The writes below (copy, mkdir, remove, rename, upload) are sent once: a
    // failure after the request left (a time-out, a cut connection, a refusal)
    // goes to the caller, who lists the folder again to see what happened;
    // only a connection refused before sending is tried again (3 attempts).
    // POST "/dir/copy": copies (or moves) into the destination folder; an hour.
    QCoro::Task<> copy(QStringList sources, QString destination, bool move) const;
    // POST "/dir/mkdir": ten minutes.
    QCoro::Task<> mkdir(QString path) const;
    // POST "/dir/remove": ten minutes.
    QCoro::Task<> remove(QStringList paths) const;
    // POST "/dir/rename": the last segment of `path` becomes `newName`; ten minutes.
    QCoro::Task<> rename(QString path, QString newName) const;
    // POST "/dir/size": the folder's total in bytes (an empty answer counts as
    // 0); 5 s, up to 3 attempts.
    QCoro::Task<qint64> folderSize(QString path) const;

    // GET "/dir/file?p=...&s=45x90": the row thumbnail's bytes; one attempt.
    QCoro::Task<QByteArray> thumbnail(QString path, QSize size = QSize(45, 90)) const;
    // GET "/dir/file": a file's bytes in memory, for a picture shown whole;
    // up to 3 attempts, only after a time-out or a socket error.
    QCoro::Task<QByteArray> fileBytes(QString path) const;
    // GET "/dir/file" streamed into `localFile` (created or overwritten), with
    // progress reported as (bytes of the file so far, its total or -1). Up to
    // 3 attempts, only after a time-out or a socket error; an attempt after
    // one that broke continues from the bytes on disk when the server answers
    // 206 for the same file (size and modification time), and starts again
    // otherwise. Answers 200 once the whole file is there, else the status of
    // the answer (whose body is not written). With the size the listing
    // stated, a body passing it by more than a margin is stopped and its file
    // removed (DownloadLimitError), as is one passing the disk's free space.
    QCoro::Task<int> download(QString path, QString localFile, ProgressCallback progress,
                              std::optional<qint64> statedSize = std::nullopt) const;
    // POST "/dir/upload": a multipart form with the text field "dir" and one
    // file part "files" named `name`, read from `localFile` while it is sent
    // (with a Content-Length: the file's size is known first).
    // Sent once (as the writes above); a status other than 2xx is a StatusError.
    QCoro::Task<> upload(QString folder, QString localFile, QString name, ProgressCallback progress) const;

private:
    QUrl url(const QString &pathAndQuery) const;

    std::shared_ptr<Server> m_server;
};

} // namespace varnok
