/*
 * Builds the "/dir/" requests of one server's portal and sends them through sendWithRetry, with
 * addresses from PortalSession::urlFor and clients from PortalSession::clientFor. Requests that
 * read may be repeated, while copy, mkdir, remove, rename and upload use retryOnlyBeforeSending,
 * so that a change is not made twice. Those that send are coroutines: they take their arguments by
 * value and copy m_server, because the caller's variables may be gone while they wait. download
 * also shares a DownloadState between its attempts, to resume a broken transfer.
 */
#include "services/portal/portal_files.h"

#include "durations.h"
#include "services/local_db/server.h"
#include "services/portal/portal_session.h"
#include "utilities/errors.h"
#include "utilities/formatter.h"
#include "utilities/http_retry.h"
#include "utilities/multipart_file_device.h"

#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <limits>

namespace varnok {

namespace {

HttpRequest jsonPost(const QUrl &url, const QJsonObject &body, std::chrono::milliseconds timeout = {})
{
    return HttpRequest::json("POST", url, body, timeout);
}

// What the first answer said about the file, so that only the same file is resumed.
struct DownloadState {
    // Size and date come from the last whole-file answer, and a resume needs both. Without a
    // Content-Length or a Last-Modified header, each further attempt fetches the whole file again.
    std::optional<qint64> size;
    QByteArray lastModified;
    qint64 offset = 0; // where the current attempt writes from
    // A whole file larger than the room left where it goes: no attempt can succeed.
    std::optional<std::pair<qint64, qint64>> noRoom; // the file's size, the room
};

// "bytes 100-199/1000": first byte and total, or none.
std::optional<std::pair<qint64, qint64>> contentRange(const QByteArray &header)
{
    const QByteArray value = header.trimmed();
    if (!value.startsWith("bytes "))
        return std::nullopt;
    // For "bytes 100-199/1000" the dash is at 9 and the slash at 13, so the first byte is read
    // from the three characters at 6 and the total from those after the slash.
    const qsizetype dash = value.indexOf('-');
    const qsizetype slash = value.indexOf('/');
    if (dash < 0 || slash < dash)
        return std::nullopt;
    bool okFirst = false;
    bool okTotal = false;
    const qint64 first = value.mid(6, dash - 6).trimmed().toLongLong(&okFirst);
    // An unknown total, written as "*", fails the conversion and gives none, so such an answer
    // never counts as the same file.
    const qint64 total = value.mid(slash + 1).trimmed().toLongLong(&okTotal);
    if (!okFirst || !okTotal)
        return std::nullopt;
    return std::make_pair(first, total);
}

// A change on the server: sent once, never by the network stack again, with a long limit.
HttpRequest writeRequest(const QUrl &url, const QJsonObject &body, std::chrono::milliseconds timeout = durations.fileWriteTimeout)
{
    HttpRequest request = jsonPost(url, body, timeout);
    request.sentAtMostOnce = true;
    return request;
}

// Used by download, where a refused body is worth another attempt: the refusal has cleared the
// state, so the next request asks for the whole file.
bool isTransientOrRefused(const std::exception &e)
{
    return isTransientNetworkError(e) || dynamic_cast<const BodyRefusedError *>(&e) != nullptr;
}

} // namespace

PortalFiles::PortalFiles(std::shared_ptr<Server> server) : m_server(std::move(server)) {}

QString PortalFiles::pathParameter(const QString &path)
{
    // The URL alphabet has '-' and '_' for '+' and '/', so the path can stand in a query without
    // further escaping; the padding stays. "/a" becomes "L2E=".
    return QString::fromLatin1(path.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

QUrl PortalFiles::url(const QString &pathAndQuery) const
{
    return PortalSession::urlFor(*m_server, pathAndQuery);
}

QUrl PortalFiles::fileUrl(const QString &path) const
{
    return url(QStringLiteral("/dir/file?p=") + pathParameter(path));
}

QUrl PortalFiles::thumbnailUrl(const QString &path, QSize size) const
{
    // The encoded path goes in first and cannot hold a '%', so the later arg calls find only the
    // placeholders meant for them.
    return url(QStringLiteral("/dir/file?p=%1&s=%2x%3").arg(pathParameter(path)).arg(size.width()).arg(size.height()));
}

QUrl PortalFiles::streamUrl(const QString &path) const
{
    return url(QStringLiteral("/dir/stream?p=") + pathParameter(path));
}

QCoro::Task<PathItemList> PortalFiles::list(QString folder, bool onlyFolders) const
{
    // This copy keeps the server alive while the coroutine waits, even if this object is destroyed
    // meanwhile; after the await only locals are used. The other requests below do the same.
    const std::shared_ptr<Server> server = m_server;
    const HttpRequest request = jsonPost(url(QStringLiteral("/dir/")),
                                         {{QStringLiteral("path"), folder},
                                          {QStringLiteral("ignore_hiddens"), true},
                                          {QStringLiteral("only_folders"), onlyFolders}},
                                         durations.dirListTimeout);
    QCoro::Task<HttpResponse> sent = sendWithRetry(PortalSession::clientFor(*server), request, retryAttempts(3),
                                                   ExpectStatus::successful());
    const HttpResponse response = co_await std::move(sent);
    response.expectStatus(200); // another success (204) gives nothing
    co_return pathItemsFromAnswer(response.body, server);
}

QCoro::Task<PathItemList> PortalFiles::search(QString folder, QString query) const
{
    const std::shared_ptr<Server> server = m_server;
    // Unlike list, this asks for the whole tree below the folder; the answer is read by the same
    // function.
    const HttpRequest request = jsonPost(url(QStringLiteral("/dir/s")),
                                         {{QStringLiteral("path"), folder},
                                          {QStringLiteral("query"), query},
                                          {QStringLiteral("recursive"), true},
                                          {QStringLiteral("ignore_hiddens"), true}},
                                         durations.dirListTimeout);
    QCoro::Task<HttpResponse> sent = sendWithRetry(PortalSession::clientFor(*server), request, retryAttempts(2),
                                                   ExpectStatus::successful());
    const HttpResponse response = co_await std::move(sent);
    response.expectStatus(200);
    co_return pathItemsFromAnswer(response.body, server);
}

QCoro::Task<> PortalFiles::copy(QStringList sources, QString destination, bool move) const
{
    const std::shared_ptr<Server> server = m_server;
    // The address is fixed here for all attempts, while the client is made anew in each. The
    // lambda holds copies, since it runs again after earlier attempts have ended.
    const QUrl target = url(QStringLiteral("/dir/copy"));
    const QJsonObject body{{QStringLiteral("sources"), QJsonArray::fromStringList(sources)},
                           {QStringLiteral("dest"), destination},
                           {QStringLiteral("move_mode"), move}};
    // Sent once: a server that answers only when a long copy ends must not get
    // it again after a time-out. A fresh client per attempt: a token renewed
    // meanwhile is the one sent.
    QCoro::Task<HttpResponse> sent = sendWithRetry(
        [server, target, body] { return HttpAttempt{PortalSession::clientFor(*server), writeRequest(target, body, durations.copyTimeout)}; },
        retryOnlyBeforeSending(3), ExpectStatus::successful());
    // The answer's body is not used: returning without an exception is the whole result, here and
    // in the other changes.
    co_await std::move(sent);
}

QCoro::Task<> PortalFiles::mkdir(QString path) const
{
    const std::shared_ptr<Server> server = m_server;
    const HttpRequest request = writeRequest(url(QStringLiteral("/dir/mkdir")), {{QStringLiteral("path"), path}});
    QCoro::Task<HttpResponse> sent = sendWithRetry(PortalSession::clientFor(*server), request, retryOnlyBeforeSending(3),
                                                   ExpectStatus::successful());
    co_await std::move(sent);
}

QCoro::Task<> PortalFiles::remove(QStringList paths) const
{
    const std::shared_ptr<Server> server = m_server;
    const HttpRequest request = writeRequest(url(QStringLiteral("/dir/remove")),
                                             {{QStringLiteral("paths"), QJsonArray::fromStringList(paths)}});
    // A refusal is a failure too: the rows must not vanish for files still there.
    QCoro::Task<HttpResponse> sent = sendWithRetry(PortalSession::clientFor(*server), request, retryOnlyBeforeSending(3),
                                                   ExpectStatus::successful());
    co_await std::move(sent);
}

QCoro::Task<> PortalFiles::rename(QString path, QString newName) const
{
    const std::shared_ptr<Server> server = m_server;
    const HttpRequest request = writeRequest(url(QStringLiteral("/dir/rename")),
                                             {{QStringLiteral("path"), path}, {QStringLiteral("new_name"), newName}});
    QCoro::Task<HttpResponse> sent = sendWithRetry(PortalSession::clientFor(*server), request, retryOnlyBeforeSending(3),
                                                   ExpectStatus::successful());
    co_await std::move(sent);
}

QCoro::Task<qint64> PortalFiles::folderSize(QString path) const
{
    const std::shared_ptr<Server> server = m_server;
    const HttpRequest request = jsonPost(url(QStringLiteral("/dir/size")), {{QStringLiteral("path"), path}},
                                         durations.portalTimeout);
    QCoro::Task<HttpResponse> sent = sendWithRetry(PortalSession::clientFor(*server), request, retryAttempts(3),
                                                   ExpectStatus::successful());
    const HttpResponse response = co_await std::move(sent);
    const QByteArray text = response.body.trimmed();
    // An empty answer counts as 0 bytes and not as an error.
    if (text.isEmpty())
        co_return 0;
    bool ok = false;
    const qint64 size = text.toLongLong(&ok);
    // "1024" with a line break after it is accepted thanks to the trimming; "-1" and "12 KB"
    // throw.
    if (!ok || size < 0)
        throw FormatError(QStringLiteral("the folder size is not a number of bytes"));
    co_return size;
}

QCoro::Task<QByteArray> PortalFiles::thumbnail(QString path, QSize size) const
{
    const std::shared_ptr<Server> server = m_server;
    const HttpRequest request = HttpRequest::get(thumbnailUrl(path, size));
    QCoro::Task<HttpResponse> sent = sendWithRetry(PortalSession::clientFor(*server), request, retryAttempts(1),
                                                   ExpectStatus::successful());
    const HttpResponse response = co_await std::move(sent);
    // The bytes are handed on as they came, without a check that they form an image.
    co_return response.body;
}

QCoro::Task<QByteArray> PortalFiles::fileBytes(QString path) const
{
    const std::shared_ptr<Server> server = m_server;
    HttpRequest request = HttpRequest::get(fileUrl(path));
    request.idleTimeout = durations.transferIdleTimeout;
    // Asks for exactly 200, so a partial answer (206) is not passed off as the file. The whole
    // content is held in memory; download writes to disk instead.
    QCoro::Task<HttpResponse> sent = sendWithRetry(PortalSession::clientFor(*server), request, retryOnNetworkErrors(3),
                                                   ExpectStatus::exactly(200));
    const HttpResponse response = co_await std::move(sent);
    co_return response.body;
}

QCoro::Task<int> PortalFiles::download(QString path, QString localFile, ProgressCallback progress, std::optional<qint64> statedSize) const
{
    // The listing may be a little behind a file that grows; not by more than this.
    const qint64 maxFileBytes = statedSize ? *statedSize + std::max<qint64>(*statedSize / 10, qint64(1) << 20) : -1;
    const std::shared_ptr<Server> server = m_server;
    const QUrl target = fileUrl(path);
    // New for each call, so the first attempt never asks for a range, even when localFile already
    // holds bytes from an earlier call.
    auto state = std::make_shared<DownloadState>();
    auto makeAttempt = [server, target, localFile, progress, state, maxFileBytes]() {
        HttpRequest request = HttpRequest::get(target);
        request.idleTimeout = durations.transferIdleTimeout;
        request.downloadTo = localFile;
        request.maxFileBytes = maxFileBytes;
        // The bytes as they are on disk: sizes and ranges count those.
        request.setHeader("Accept-Encoding", "identity");
        // Reset first, so that an attempt that asks for the whole file does not keep the offset of
        // the one before.
        state->offset = 0;
        const QFileInfo onDisk(localFile);
        // Measured anew in each attempt, because the one before may have written more bytes before
        // it broke.
        const qint64 have = onDisk.exists() ? onDisk.size() : 0;
        // A file already as long as the whole is not resumed either, since no byte would be left
        // to ask for; it is fetched from the start.
        if (state->size && !state->lastModified.isEmpty() && have > 0 && have < *state->size) {
            // Only the rest, and only if it is still the same file.
            request.setHeader("Range", "bytes=" + QByteArray::number(have) + '-');
            // Makes the range conditional: if the file has another date by now, the server answers
            // 200 with the whole of it, and the placement below starts again from 0.
            request.setHeader("If-Range", state->lastModified);
            state->offset = have;
        }
        // Runs once the headers are known and decides where the body goes: the returned number is
        // the position to write from, and nullopt refuses the body.
        request.downloadPlacement = [state, localFile](const HttpResponse &head) -> std::optional<qint64> {
            if (head.status == 206) {
                const auto range = contentRange(head.header("Content-Range"));
                // First byte, total size and date must all match what was noted, or bytes of two
                // versions would be joined in one file. With 400 bytes of 1000 on disk, the answer
                // has to begin at 400 and name 1000 as the total.
                const bool same = range && range->first == state->offset && state->size && range->second == *state->size
                    && head.header("Last-Modified") == state->lastModified;
                if (same && state->offset > 0)
                    return state->offset;
                // Not the part asked of the same file: the next attempt starts afresh.
                state->size.reset();
                // With size and date gone, the next attempt fails the test above and sends no
                // Range header.
                state->lastModified.clear();
                state->offset = 0;
                return std::nullopt;
            }
            // The whole file, from its start.
            state->offset = 0;
            bool known = false;
            const qint64 length = head.header("Content-Length").toLongLong(&known);
            // Noted before any byte is written, so that an attempt broken off midway leaves the
            // next one enough to resume.
            state->size = known ? std::optional<qint64>(length) : std::nullopt;
            state->lastModified = head.header("Last-Modified");
            // A portal promising more than the disk holds would fill it and fail anyway.
            const QStorageInfo volume(QFileInfo(localFile).absolutePath());
            // The bytes localFile already takes up count as room, because the new content replaces
            // them. With 1 GiB free and 1 GiB on disk, a file of 2 GiB still fits. -1 means the
            // volume could not be read, and the check is left out.
            const qint64 room = volume.isValid() ? volume.bytesAvailable() + QFileInfo(localFile).size() : -1;
            if (known && room >= 0 && length > room) {
                // This note stops the retries and supplies the two figures of the final message.
                state->noRoom = std::make_pair(length, room);
                return std::nullopt;
            }
            return 0;
        };
        if (progress) {
            request.downloadProgress = [progress, state](qint64 done, qint64 total) {
                // Counts from the start of the file, not of this attempt: resumed at 400 of 1000,
                // 150 of 600 received is reported as 550 of 1000. The offset is read at each call,
                // because a whole-file answer sets it back to 0. An unknown total stays -1.
                progress(state->offset + done, total < 0 ? -1 : state->offset + total);
            };
        }
        return HttpAttempt{PortalSession::clientFor(*server), request};
    };
    // A refused body is normally retried, but not for lack of room, where the next attempt would
    // meet the same full disk.
    RetryOptions options = retryAttempts(3, [state](const std::exception &e) { return !state->noRoom && isTransientOrRefused(e); });
    QCoro::Task<HttpResponse> sent = sendWithRetry(std::move(makeAttempt), std::move(options));
    HttpResponse response;
    try {
        response = co_await std::move(sent);
    } catch (const BodyRefusedError &) {
        // Other refusals go on unchanged, such as a part that still did not match when the
        // attempts ran out.
        if (!state->noRoom)
            throw;
        throw StateError(QStringLiteral("not enough free space for %1 (%2 free)")
                             .arg(Formatter::formatBytes(state->noRoom->first), Formatter::formatBytes(state->noRoom->second)));
    }
    // The caller sees 200 for a whole file however many attempts it took. The offset is above 0
    // only if the part was accepted, as a mismatch sets it to 0.
    if (response.status == 206 && state->offset > 0)
        co_return 200; // the rest of the same file came: it is whole
    co_return response.status;
}

QCoro::Task<> PortalFiles::upload(QString folder, QString localFile, QString name, ProgressCallback progress) const
{
    const std::shared_ptr<Server> server = m_server;
    const QUrl target = url(QStringLiteral("/dir/upload"));
    auto makeAttempt = [server, target, folder, localFile, name, progress]() {
        // A new form per attempt, read again from the file's start.
        auto form = std::make_shared<MultipartFileDevice>(QList<QPair<QString, QString>>{{QStringLiteral("dir"), folder}},
                                                          QStringLiteral("files"), name, localFile);
        // Throws before anything is sent if the local file cannot be opened, with the device's own
        // reason in the message.
        if (!form->open(QIODevice::ReadOnly))
            throw VarnokError(QStringLiteral("cannot read %1: %2").arg(localFile, form->errorString()));
        HttpRequest request;
        request.method = "POST";
        request.url = target;
        // The request shares ownership of the form, which therefore outlives this lambda and lasts
        // as long as the request needs it.
        request.bodyDevice = form;
        request.setHeader("Content-Type", form->contentType());
        request.idleTimeout = durations.transferIdleTimeout;
        // Passed on as it is, with no offset to add as in download: each attempt sends the whole
        // form from its start.
        request.uploadProgress = progress;
        return HttpAttempt{PortalSession::clientFor(*server), request};
    };
    // A second upload of the same name would make a numbered copy on the server.
    QCoro::Task<HttpResponse> sent = sendWithRetry(std::move(makeAttempt), retryOnlyBeforeSending(3), ExpectStatus::successful());
    co_await std::move(sent);
}

} // namespace varnok
