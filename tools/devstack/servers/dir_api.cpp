/*
 * Answers the HTTP file routes below "/dir/" against a served tree. `handle` picks the action by
 * path and method; most actions read a JSON body, while upload takes a multipart form and file or
 * stream take their path from the query. Client paths become local ones through the tree's
 * resolve, mostly by way of localPath, before the disk is touched, and local results are turned
 * back into server paths before they are sent. The methods are const and hold no state between
 * requests; each handler sends its own answer, errors included, and then returns.
 */
#include "dir_api.h"

#include "byte_range.h"
#include "multipart_form.h"
#include "multipart_upload_sink.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QLocale>
#include <QDateTime>
#include <QSaveFile>
#include <QUrl>

namespace devstack {

namespace {
// Serves both for reading request bodies and for building replies, so a change here alters both
// directions.
const QString pathKey = QStringLiteral("path");

// The name is percent-encoded UTF-8, since header text cannot carry it raw: "café.txt" becomes
// "caf%C3%A9.txt".
QByteArray contentDisposition(const QString &name, bool inlineStream)
{
    return QByteArray(inlineStream ? "inline" : "attachment") + "; filename*=UTF-8''" + QUrl::toPercentEncoding(name);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
QByteArray httpDate(const QDateTime &at)
{
    // The C locale keeps day and month names English whatever the system language. `file` also
    // compares this text with If-Range, so a change of format changes which ranges are honoured.
    return QLocale::c().toString(at.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toLatin1();
}
} // namespace

// Finds the first "p=" pair and decodes it in two steps, percent signs first and base64url second:
// "/dir/file?p=L2EudHh0" gives "/a.txt". That first pair decides alone; if it is bad or empty,
// later ones are not tried.
std::optional<QString> DirApi::decodePathParameter(const QByteArray &target)
{
    const int question = target.indexOf('?');
    if (question < 0)
        return std::nullopt;
    // Read the raw query ourselves: base64 "=" padding must survive.
    for (const QByteArray &pair : target.mid(question + 1).split('&')) {
        if (!pair.startsWith("p="))
            continue;
        const QByteArray raw = QByteArray::fromPercentEncoding(pair.mid(2));
        const auto decoded = QByteArray::fromBase64Encoding(
            raw, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.isEmpty())
            return std::nullopt;
        const QString text = QString::fromUtf8(*decoded);
        // fromUtf8 puts replacement characters in place of invalid bytes instead of failing, so
        // converting back and comparing is what reveals them.
        if (text.toUtf8() != *decoded)
            return std::nullopt; // not UTF-8
        return text;
    }
    return std::nullopt;
}

// Turns a path from the client into a local one. When it returns nullopt the error has already
// been sent, so callers must return without answering again. The checks run in order: 400 for a
// value that is no absolute path, 403 outside the tree, 404 when it must exist and does not.
std::optional<QString> DirApi::localPath(const QJsonValue &value, PeerResponder &responder, bool mustExist) const
{
    if (!value.isString() || !value.toString().startsWith(QLatin1Char('/'))) {
        responder.respondError(400, QStringLiteral("an absolute path is required"));
        return std::nullopt;
    }
    const std::optional<QString> local = m_tree.resolve(value.toString());
    if (!local) {
        responder.respondError(403, QStringLiteral("path is outside the served tree"));
        return std::nullopt;
    }
    if (mustExist && !QFileInfo::exists(*local)) {
        responder.respondError(404, QStringLiteral("no such file or folder"));
        return std::nullopt;
    }
    return local;
}

// False means only that the path is not under "/dir/" and nothing was sent. Unknown actions below
// it are answered here with 404 and still return true.
bool DirApi::handle(const HttpServerRequest &request, PeerResponder &responder, const ServerAccount &account) const
{
    const QString &path = request.path;
    if (!path.startsWith(QLatin1String("/dir/")))
        return false;
    // Five is the length of "/dir/". A bare "/dir/" leaves an empty action, which is the folder
    // listing.
    const QString action = path.mid(5);
    if (action == QLatin1String("file") || action == QLatin1String("stream")) {
        if (request.method != "GET" && request.method != "HEAD")
            responder.respondError(405, QStringLiteral("method not allowed"));
        else
            file(request, responder, action == QLatin1String("stream"));
        return true;
    }
    // Checked before the method, so an unknown action gets 404 even on GET. A new action needs an
    // entry here and a branch below; with the entry alone it would fall through to `size`.
    static const QStringList postActions{QString(), QStringLiteral("s"), QStringLiteral("copy"),
                                         QStringLiteral("mkdir"), QStringLiteral("remove"), QStringLiteral("rename"),
                                         QStringLiteral("size"), QStringLiteral("upload")};
    if (!postActions.contains(action)) {
        responder.respondError(404, QStringLiteral("Not Found"));
        return true;
    }
    if (request.method != "POST") {
        responder.respondError(405, QStringLiteral("method not allowed"));
        return true;
    }
    // Must come before the JSON parsing, as this body is a multipart form.
    if (action == QLatin1String("upload")) {
        upload(request, responder);
        return true;
    }
    QJsonObject body;
    if (!readJsonObject(request, responder, &body))
        return true;
    if (action.isEmpty())
        list(body, responder);
    else if (action == QLatin1String("s"))
        search(body, responder);
    else if (action == QLatin1String("copy"))
        copy(body, responder);
    else if (action == QLatin1String("mkdir"))
        mkdir(body, responder);
    else if (action == QLatin1String("remove"))
        remove(body, responder, account);
    else if (action == QLatin1String("rename"))
        rename(body, responder);
    else
        size(body, responder);
    return true;
}

void DirApi::list(const QJsonObject &body, PeerResponder &responder) const
{
    const auto local = localPath(body.value(pathKey), responder, true);
    if (!local)
        return;
    if (!QFileInfo(*local).isDir()) {
        responder.respondError(400, QStringLiteral("not a folder"));
        return;
    }
    // The defaults apply when the key is absent or not a boolean: hidden entries are left out, and
    // files are listed along with folders.
    const bool ignoreHiddens = body.value(QStringLiteral("ignore_hiddens")).toBool(true);
    const bool onlyFolders = body.value(QStringLiteral("only_folders")).toBool(false);
    responder.respondJson(200, m_tree.list(*local, ignoreHiddens, onlyFolders));
}

void DirApi::search(const QJsonObject &body, PeerResponder &responder) const
{
    const auto local = localPath(body.value(pathKey), responder, true);
    if (!local)
        return;
    // A missing or non-string query becomes empty here, so it gets the same 400 as one made of
    // blanks.
    const QString query = body.value(QStringLiteral("query")).toString().trimmed();
    if (query.isEmpty()) {
        responder.respondError(400, QStringLiteral("query is required"));
        return;
    }
    const bool recursive = body.value(QStringLiteral("recursive")).toBool(true);
    const bool ignoreHiddens = body.value(QStringLiteral("ignore_hiddens")).toBool(true);
    responder.respondJson(200, m_tree.search(*local, query, recursive, ignoreHiddens));
}

// Handles each source on its own, so one failure does not stop the rest. With three sources of
// which one fails, the answer is 200 with two entries in `done` and one in `failed`; only when
// none succeeds is it 400.
void DirApi::copy(const QJsonObject &body, PeerResponder &responder) const
{
    const QJsonValue sources = body.value(QStringLiteral("sources"));
    if (!sources.isArray() || sources.toArray().isEmpty()) {
        responder.respondError(400, QStringLiteral("sources must be a non-empty list"));
        return;
    }
    const auto dest = localPath(body.value(QStringLiteral("dest")), responder, true);
    if (!dest)
        return;
    const bool move = body.value(QStringLiteral("move_mode")).toBool(false);
    QJsonArray done;
    QJsonArray failed;
    for (const QJsonValue &source : sources.toArray()) {
        const auto local = source.isString() ? m_tree.resolve(source.toString()) : std::nullopt;
        // Does double duty: it starts as the error for a path that did not resolve, and copyInto
        // overwrites it with the new local path on success.
        QString result = QStringLiteral("path is outside the served tree");
        if (local && m_tree.copyInto(*local, *dest, move, &result))
            done.append(m_tree.paths().toServerPath(result));
        else
            failed.append(QJsonObject{{pathKey, source}, {QStringLiteral("error"), result}});
    }
    responder.respondJson(done.isEmpty() ? 400 : 200,
                          QJsonObject{{QStringLiteral("done"), done}, {QStringLiteral("failed"), failed}});
}

void DirApi::mkdir(const QJsonObject &body, PeerResponder &responder) const
{
    // The folder need not exist yet, so localPath skips its 404 and an existing entry is answered
    // with 409 below.
    const auto local = localPath(body.value(pathKey), responder, false);
    if (!local)
        return;
    if (QFileInfo::exists(*local)) {
        responder.respondError(409, QStringLiteral("already exists"));
        return;
    }
    // mkpath creates missing parents as well, while the name check looks at the last segment only.
    if (!FileTree::isValidName(QFileInfo(*local).fileName()) || !QDir().mkpath(*local)) {
        responder.respondError(400, QStringLiteral("cannot create this folder"));
        return;
    }
    responder.respondJson(200, QJsonObject{{pathKey, body.value(pathKey)}});
}

void DirApi::remove(const QJsonObject &body, PeerResponder &responder, const ServerAccount &account) const
{
    const QJsonValue paths = body.value(QStringLiteral("paths"));
    if (!paths.isArray()) {
        responder.respondError(400, QStringLiteral("paths must be a list"));
        return;
    }
    // Resolved once for the whole request. If it does not resolve, removeToTrash receives an empty
    // trash path.
    const auto trash = m_tree.resolve(account.homePath() + QStringLiteral("/.trash"));
    QJsonArray done;
    QJsonArray failed;
    for (const QJsonValue &value : paths.toArray()) {
        const auto local = value.isString() ? m_tree.resolve(value.toString()) : std::nullopt;
        QString error = QStringLiteral("path is outside the served tree");
        if (local && m_tree.removeToTrash(*local, trash.value_or(QString()), &error))
            done.append(value);
        else
            failed.append(QJsonObject{{pathKey, value}, {QStringLiteral("error"), error}});
    }
    // An empty list leaves both results empty and counts as success, unlike in `copy`, which
    // refuses it. 400 is sent only when something failed and nothing was removed.
    const int status = failed.isEmpty() || !done.isEmpty() ? 200 : 400;
    responder.respondJson(status, QJsonObject{{QStringLiteral("done"), done}, {QStringLiteral("failed"), failed}});
}

// Renames within the same folder only: isValidName must accept the new name as a single segment
// before it is joined to the parent.
void DirApi::rename(const QJsonObject &body, PeerResponder &responder) const
{
    const auto local = localPath(body.value(pathKey), responder, true);
    if (!local)
        return;
    const QString newName = body.value(QStringLiteral("new_name")).toString();
    if (!FileTree::isValidName(newName)) {
        responder.respondError(400, QStringLiteral("new_name must be one path segment"));
        return;
    }
    if (m_tree.isProtected(*local)) {
        responder.respondError(403, QStringLiteral("this folder cannot be renamed"));
        return;
    }
    const QString target = QFileInfo(*local).dir().filePath(newName);
    // exists() follows links and is false for a dangling one, so the link test is needed to keep
    // that name from being taken. Renaming to the current name also ends here, with 409.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink()) {
        responder.respondError(409, QStringLiteral("a file with this name exists"));
        return;
    }
    if (!QDir().rename(*local, target)) {
        responder.respondError(500, QStringLiteral("rename failed"));
        return;
    }
    responder.respondJson(200, QJsonObject{{pathKey, m_tree.paths().toServerPath(target)}});
}

void DirApi::size(const QJsonObject &body, PeerResponder &responder) const
{
    const auto local = localPath(body.value(pathKey), responder, true);
    if (!local)
        return;
    // The body is a bare decimal number of type text/plain, not JSON.
    responder.respond(200, QByteArray::number(m_tree.totalSize(*local)), {{"Content-Type", "text/plain"}});
}

// Stores the file parts of a form in the folder named by its "dir" field. The cast gives null when
// the request has no upload sink, and only then is the body parsed from memory. From there both
// sources feed one list, so naming and target checks are shared.
void DirApi::upload(const HttpServerRequest &request, PeerResponder &responder) const
{
    // Large uploads arrive spooled to disk by a sink; small ones in memory.
    const auto spooled = std::dynamic_pointer_cast<MultipartUploadSink>(request.bodySink);
    MultipartForm form;
    if (!spooled && !MultipartForm::parse(request.header("content-type"), request.body, &form)) {
        responder.respondError(400, QStringLiteral("a multipart form is required"));
        return;
    }
    const QString dirField = spooled ? spooled->field(QStringLiteral("dir")) : form.field(QStringLiteral("dir"));
    const auto dir = localPath(dirField, responder, true);
    if (!dir)
        return;
    if (!QFileInfo(*dir).isDir()) {
        responder.respondError(400, QStringLiteral("dir is not a folder"));
        return;
    }
    // The file parts, spooled or in memory.
    struct Incoming {
        QString fileName;
        SpooledPart spooled;
        QByteArray data;
    };
    QList<Incoming> files;
    if (spooled) {
        for (const SpooledPart &part : spooled->parts())
            if (part.isFile)
                files.append({part.fileName, part, {}});
    } else {
        for (const MultipartPart &part : std::as_const(form.parts))
            if (part.isFile)
                files.append({part.fileName, {}, part.data});
    }
    QJsonArray written;
    // Files are stored in order and the first refusal ends the request with an error; those
    // written before it stay on disk.
    for (const Incoming &file : std::as_const(files)) {
        // Only the last segment counts; clients on Windows may send backslashes.
        QString name = file.fileName;
        // Without a separator both searches give -1, so mid(0) keeps the whole name.
        // "C:\pics\a.jpg" has its last backslash at 7 and yields "a.jpg".
        name = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
        if (!FileTree::isValidName(name)) {
            responder.respondError(400, QStringLiteral("bad file name"));
            return;
        }
        const QString target = QDir(*dir).filePath(name);
        // The earlier check covered the folder alone, so the full target is checked again with the
        // name attached.
        if (!m_tree.paths().staysInside(target) || QFileInfo(target).isDir()) {
            responder.respondError(403, QStringLiteral("cannot write there"));
            return;
        }
        bool stored = false;
        if (spooled) {
            stored = spooled->claim(file.spooled, target);
        } else {
            QSaveFile out(target); // a retried upload replaces the file whole
            // The steps are chained so that commit runs only after a complete write. Without a
            // commit QSaveFile leaves the existing file as it was.
            stored = out.open(QIODevice::WriteOnly) && out.write(file.data) == file.data.size() && out.commit();
        }
        if (!stored) {
            responder.respondError(500, QStringLiteral("write failed"));
            return;
        }
        written.append(m_tree.paths().toServerPath(target));
    }
    if (written.isEmpty()) {
        responder.respondError(400, QStringLiteral("no file in the form"));
        return;
    }
    responder.respondJson(200, QJsonObject{{QStringLiteral("uploaded"), written}});
}

// Sends a file whole, as one byte range, or as a thumbnail. The "s" size is honoured for downloads
// only; a stream request ignores it and gets the file's own bytes.
void DirApi::file(const HttpServerRequest &request, PeerResponder &responder, bool inlineStream) const
{
    const std::optional<QString> serverPath = decodePathParameter(request.target);
    if (!serverPath) {
        responder.respondError(400, QStringLiteral("p must be the base64url of a path"));
        return;
    }
    const auto local = localPath(*serverPath, responder, true);
    if (!local)
        return;
    const QFileInfo info(*local);
    if (!info.isFile()) {
        responder.respondError(400, QStringLiteral("not a file"));
        return;
    }
    const QString sizeText = request.query.queryItemValue(QStringLiteral("s"));
    if (!inlineStream && !sizeText.isEmpty()) {
        thumbnail(*local, sizeText, responder);
        return;
    }
    // Held by unique_ptr because ownership passes to the responder together with the stream,
    // beyond the end of this method.
    auto device = std::make_unique<QFile>(*local);
    if (!device->open(QIODevice::ReadOnly)) {
        responder.respondError(500, QStringLiteral("cannot read the file"));
        return;
    }
    const qint64 total = device->size();
    const QByteArray lastModified = httpDate(info.lastModified());
    HttpHeaders headers{{"Content-Type", FileTree::mimeTypeOf(*local).toUtf8()},
                        {"Accept-Ranges", "bytes"},
                        {"Last-Modified", lastModified},
                        {"Content-Disposition", contentDisposition(info.fileName(), inlineStream)}};
    // A range asked "if still the same file" is served only while the date matches.
    const QByteArray ifRange = request.header("if-range").trimmed();
    // The comparison is on exact text. An entity tag, or the same date written another way, does
    // not match, and then the Range header is not parsed at all.
    const bool sameFile = ifRange.isEmpty() || ifRange == lastModified;
    const ByteRange range = sameFile ? ByteRange::parse(request.header("range"), total) : ByteRange{};
    if (range.kind == ByteRange::Unsatisfiable) {
        // Content-Range carries the real size, from which a client can work out a valid range.
        responder.respond(416, {}, {{"Content-Range", "bytes */" + QByteArray::number(total)}});
        return;
    }
    if (range.kind == ByteRange::None) {
        responder.respondStream(200, headers, std::move(device), total);
        return;
    }
    device->seek(range.first);
    // First and last are both inclusive: for bytes 200 to 299 of a 1000-byte file, the stream
    // starts at 200 and the header reads "bytes 200-299/1000".
    headers.append({"Content-Range", "bytes " + QByteArray::number(range.first) + '-' + QByteArray::number(range.last)
                                         + '/' + QByteArray::number(total)});
    responder.respondStream(206, headers, std::move(device), range.length());
}

void DirApi::thumbnail(const QString &local, const QString &sizeText, PeerResponder &responder) const
{
    const QStringList parts = sizeText.toLower().split(QLatin1Char('x'));
    bool okW = false;
    bool okH = false;
    // value() returns an empty string for a missing part, so "320" alone fails the number test
    // instead of reading past the list. Sides from 1 to 2048 are accepted, which bounds the size
    // of the result.
    const int width = parts.value(0).toInt(&okW);
    const int height = parts.value(1).toInt(&okH);
    if (parts.size() != 2 || !okW || !okH || width < 1 || height < 1 || width > 2048 || height > 2048) {
        responder.respondError(400, QStringLiteral("s must be WIDTHxHEIGHT"));
        return;
    }
    QImageReader reader(local);
    // Applies the orientation stored in the picture, so photos taken sideways come out upright.
    reader.setAutoTransform(true);
    if (!reader.canRead()) {
        responder.respondError(415, QStringLiteral("not a picture"));
        return;
    }
    const QSize target(width, height);
    const QSize source = reader.size();
    // Only sources more than four times the box on a side are reduced while decoding, and then to
    // cover twice the box, which leaves detail for the smooth scaling. For a 200x200 box, a
    // 4000x3000 picture is read at 533x400.
    if (source.isValid() && (source.width() > 4 * width || source.height() > 4 * height))
        reader.setScaledSize(source.scaled(target * 2, Qt::KeepAspectRatioByExpanding)); // decode less
    QImage image = reader.read();
    // canRead only looks at the start of the data, so a damaged picture can still fail at this
    // point.
    if (image.isNull()) {
        responder.respondError(415, QStringLiteral("not a picture"));
        return;
    }
    // Fill the box and cut the overhang evenly: every thumbnail has the asked size.
    image = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Continuing that example, 533x400 scales to 266x200, and the cut starts at x = 33 and y = 0
    // to leave 200x200.
    image = image.copy((image.width() - width) / 2, (image.height() - height) / 2, width, height);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG has no transparency, so pictures with an alpha channel go out as PNG. The -1 asks for
    // the format's default quality.
    const bool png = image.hasAlphaChannel();
    image.save(&buffer, png ? "PNG" : "JPEG", png ? -1 : 85);
    responder.respond(200, bytes, {{"Content-Type", png ? "image/png" : "image/jpeg"}});
}

} // namespace devstack
