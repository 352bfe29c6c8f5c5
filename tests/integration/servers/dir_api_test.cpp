// The "/dir/" endpoints on the server's real folder tree.

#include "server_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpMultiPart>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {
// This is a path as the server names it, not a place on disk. Requests send it as it stands, while
// checks on real files first pass it through f.local().
const QString home = QStringLiteral("/home/") + testHomeName;

// Posts one listing request and returns the entries as parsed. A wrong status is reported with
// EXPECT, because the ASSERT macros return without a value and cannot be used in a function that
// returns an array. The caller therefore goes on, and a body that is no JSON array reads as an
// empty list.
QJsonArray listing(ServerFixture &f, const QString &path, bool ignoreHiddens = true, bool onlyFolders = false)
{
    const HttpResponse r = f.post(QStringLiteral("/dir/"), QJsonObject{{QStringLiteral("path"), path},
                                                                       {QStringLiteral("ignore_hiddens"), ignoreHiddens},
                                                                       {QStringLiteral("only_folders"), onlyFolders}});
    EXPECT_EQ(r.status, 200) << path.toStdString() << ": " << r.body.toStdString();
    return r.json().array();
}

// Returns the first entry with that name, or an empty object if there is none. Reading from the
// empty object gives "", false and 0, so a missing entry fails a comparison with a real value but
// would pass a check for false.
QJsonObject entryNamed(const QJsonArray &list, const QString &name)
{
    for (const QJsonValue &v : list)
        if (v.toObject().value(QStringLiteral("name")).toString() == name)
            return v.toObject();
    return {};
}

// Keeps the server's order and any duplicates, so comparing the result with a whole list, as the
// search test does, also checks how many hits there are.
QStringList names(const QJsonArray &list)
{
    QStringList out;
    for (const QJsonValue &v : list)
        out << v.toObject().value(QStringLiteral("name")).toString();
    return out;
}

// Takes a real path on disk, so callers wrap theirs in f.local(). Parent folders are created as
// needed, and WriteOnly empties a file that already exists. A failed ASSERT leaves this function
// but not the test that called it. The data reaches the disk when the QFile is destroyed at the
// end.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Repeats the alphabet, so a byte tells its position modulo 26: index 0 is 'a', index 25 is 'z',
// and index 600 is 'c' because 600 % 26 is 2. A slice taken from a slightly wrong offset then
// differs from the expected one, which a block of equal bytes would not show.
QByteArray pattern(int size)
{
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char('a' + i % 26);
    return data;
}
} // namespace

// Creates nothing itself: the folders and files it looks for must already be in the tree when the
// fixture's server is up.
TEST(DirApi, ListingEntriesHiddenAndFolders)
{
    ServerFixture f;
    const QJsonArray visible = listing(f, home);
    const QStringList shown = names(visible);
    for (const char *name : {"Documents", "Pictures", "Videos", "Downloads"})
        EXPECT_TRUE(shown.contains(QLatin1String(name))) << name;
    // With hidden entries ignored, no dot name may show up at all, whatever else the home holds.
    for (const QString &name : shown)
        EXPECT_FALSE(name.startsWith(QLatin1Char('.'))) << name.toStdString();
    // The same folder with ignore_hiddens off, which must now show the dot folders that the first
    // listing left out.
    const QStringList all = names(listing(f, home, false));
    EXPECT_TRUE(all.contains(QStringLiteral(".backup")));
    EXPECT_TRUE(all.contains(QStringLiteral(".trash")));
    // This checks the kind of the entries that come back and not their number, so an empty answer
    // would pass here as well.
    for (const QJsonValue &v : listing(f, home + QStringLiteral("/Documents"), true, true))
        EXPECT_TRUE(v.toObject().value(QStringLiteral("is_dir")).toBool());

    const QJsonObject folder = entryNamed(visible, QStringLiteral("Pictures"));
    EXPECT_EQ(folder.value(QStringLiteral("path")).toString(), home + QStringLiteral("/Pictures"));
    EXPECT_TRUE(folder.value(QStringLiteral("is_dir")).toBool());
    // The count covers direct children, files and folders alike. What lies inside "Holidays", such
    // as beach.jpg, does not add to it.
    EXPECT_EQ(folder.value(QStringLiteral("contains_num")).toInt(), 4); // three pictures and "Holidays"
    const QJsonObject file = entryNamed(listing(f, home + QStringLiteral("/Documents")), QStringLiteral("notes.txt"));
    EXPECT_FALSE(file.value(QStringLiteral("is_dir")).toBool());
    // The expected size is read from the disk instead of being written here, so the seeded text
    // can change without breaking the check.
    EXPECT_EQ(file.value(QStringLiteral("size")).toInteger(), QFileInfo(f.local(home + QStringLiteral("/Documents/notes.txt"))).size());
    // The space matters: "812 B" passes and "1.2 KB" does not. The seeded notes.txt has to stay
    // small enough to be shown in plain bytes. This line also shows that the entry was found, as
    // an absent one would give an empty string.
    EXPECT_TRUE(file.value(QStringLiteral("size_str")).toString().endsWith(QLatin1String(" B")));
    // The anchors make the format exact: "2024-05-17 09:30" matches, while seconds, a "T" between
    // date and time or a one-digit month do not.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"))
                    .match(file.value(QStringLiteral("mod_at_str")).toString()).hasMatch());
}

// Puts files whose names say little or something false about their bytes into a fresh folder,
// lists it once and compares the reported types.
TEST(DirApi, MimeTypesComeFromTheContent)
{
    ServerFixture f;
    const QString dir = QStringLiteral("/home/public/mime");
    // QFile::copy does not create folders, so this one must exist before the first copy. writeFile
    // would make it, but it runs later.
    QDir().mkpath(f.local(dir));
    // PNG bytes under a text suffix: going by the name would give a text type, and the expected
    // answer is image/png.
    QFile::copy(f.local(home + QStringLiteral("/Pictures/valley.png")), f.local(dir + QStringLiteral("/really-a-png.txt")));
    writeFile(f.local(dir + QStringLiteral("/empty.bin")), {});
    writeFile(f.local(dir + QStringLiteral("/subs.srt")), "1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    // The copy drops the suffix, so the name gives no hint that this is a PDF.
    QFile::copy(f.local(home + QStringLiteral("/Documents/report-2024.pdf")), f.local(dir + QStringLiteral("/report")));
    QFile::copy(f.local(home + QStringLiteral("/Downloads/old-project.zip")), f.local(dir + QStringLiteral("/old.zip")));
    QFile::copy(f.local(home + QStringLiteral("/Pictures/sunrise.jpg")), f.local(dir + QStringLiteral("/photo.jpg")));
    const QJsonArray list = listing(f, dir);
    // Entries are looked up by name, so the order of the listing does not matter. A file absent
    // from the listing yields an empty type and fails with its name in the message.
    const QList<QPair<QString, QString>> expected{{"really-a-png.txt", "image/png"},
                                                  {"empty.bin", "application/x-empty"},
                                                  {"subs.srt", "application/x-subrip"},
                                                  {"report", "application/pdf"},
                                                  {"old.zip", "application/zip"},
                                                  {"photo.jpg", "image/jpeg"}};
    for (const auto &[name, type] : expected)
        EXPECT_EQ(entryNamed(list, name).value(QStringLiteral("type")).toString(), type) << name.toStdString();
}

// Tries to get out of the tree by ".." parts and by symbolic links, first with listings, then with
// file reads, then with writes. The links are made directly on the disk, without asking the
// server.
TEST(DirApi, PathsThatLeaveTheTreeAreRefused)
{
    ServerFixture f;
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc"), f.local(QStringLiteral("/home/public/etc-link"))));
    // A symbolic link can be made although nothing exists at its target. The mkdir further down
    // uses it to check that a way out is refused even when there is nothing to find at its end.
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent-varnok/target"), f.local(QStringLiteral("/home/public/dangling"))));
    // Both ends go through f.local(), so the target lies inside the served tree. It is the
    // counterpart to the two links that lead out.
    ASSERT_TRUE(QFile::link(f.local(home + QStringLiteral("/Documents")), f.local(QStringLiteral("/home/public/docs-link"))));
    // The status tells the kind of refusal: 403 for a path that may not be followed, 400 for one
    // that does not begin with a slash, 404 for one that is well formed but absent. Documents/..
    // would end at the home, which is inside the tree, and still gets 403, so the ".." itself is
    // enough for a refusal.
    struct Case {
        QString path;
        int status;
    } listCases[] = {
        {QStringLiteral("/home/../../etc"), 403},
        {QStringLiteral("/../etc"), 403},
        {home + QStringLiteral("/Documents/.."), 403},
        {QStringLiteral("/home/public/etc-link"), 403},
        {QStringLiteral("/home/public/etc-link/ssl"), 403},
        {QStringLiteral("home/public"), 400},
        {QStringLiteral("//etc"), 404},      // stays in the tree: there is no /etc there
        {QStringLiteral("/home/public/docs-link"), 200}, // a link that stays inside is fine
    };
    for (const Case &c : listCases) {
        // Only the path is sent here. The docs-link case still expects 200, so the two filter
        // flags are optional in a request.
        const HttpResponse r = f.post(QStringLiteral("/dir/"), QJsonObject{{QStringLiteral("path"), c.path}});
        EXPECT_EQ(r.status, c.status) << c.path.toStdString();
    }
    // Links out are not even listed.
    const QStringList shown = names(listing(f, QStringLiteral("/home/public")));
    EXPECT_FALSE(shown.contains(QStringLiteral("etc-link")));
    // Seeing this link next to the absent etc-link shows that links are judged by where they lead
    // and not dropped as such.
    EXPECT_TRUE(shown.contains(QStringLiteral("docs-link")));

    // The same escapes for the GET endpoint, which takes its path encoded in "p". The expected
    // answer is 403, the same as for listings.
    const QString fileCases[] = {QStringLiteral("/home/public/etc-link/passwd"), QStringLiteral("/../../etc/passwd"),
                                 QStringLiteral("/home/public/../../../etc/passwd")};
    for (const QString &path : fileCases)
        EXPECT_EQ(f.get(QStringLiteral("/dir/file?p=") + base64Url(path)).status, 403) << path.toStdString();
    // The parameter cannot be decoded here and is absent on the next line. Both are malformed
    // requests and get 400, before any question of where a path leads.
    EXPECT_EQ(f.get(QStringLiteral("/dir/file?p=%%%")).status, 400);
    EXPECT_EQ(f.get(QStringLiteral("/dir/stream")).status, 400);

    // Writes through links out are refused too.
    EXPECT_EQ(f.post(QStringLiteral("/dir/mkdir"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/home/public/dangling/x")}}).status, 403);
    EXPECT_EQ(f.post(QStringLiteral("/dir/mkdir"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/home/public/etc-link/x")}}).status, 403);
    // The new name has to be a bare name. One with path parts makes the request invalid, hence 400
    // and not the 403 given for a forbidden path.
    EXPECT_EQ(f.post(QStringLiteral("/dir/rename"), QJsonObject{{QStringLiteral("path"), QStringLiteral("/home/public/Readme.txt")},
                                                               {QStringLiteral("new_name"), QStringLiteral("../../escaped.txt")}}).status, 400);
    // The source is reached through the link out, while the destination is an ordinary folder.
    // Copy answers 400 for such a source, unlike the single-path requests above.
    const HttpResponse copy = f.post(QStringLiteral("/dir/copy"), QJsonObject{{QStringLiteral("sources"), QJsonArray{QStringLiteral("/home/public/etc-link/hostname")}},
                                                                           {QStringLiteral("dest"), QStringLiteral("/home/public")},
                                                                           {QStringLiteral("move_mode"), false}});
    EXPECT_EQ(copy.status, 400);
    // The status alone would not prove that nothing was written, so the place where the copy would
    // have landed is checked too.
    EXPECT_FALSE(QFileInfo::exists(f.local(QStringLiteral("/home/public/hostname"))));
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral("/etc")));
}

// Writes a file with an awkward name, then fetches it by its encoded path, with trailing "=" signs
// left on and taken off.
TEST(DirApi, FileParameterIsBase64UrlOfUtf8)
{
    ServerFixture f;
    // The name mixes a two-byte letter, three-byte characters, spaces and the signs that split a
    // query string. Encoding the UTF-8 bytes keeps those signs from being read as part of the URL.
    const QString path = QStringLiteral("/home/public/Fotos/Café 日本 ?&=.txt");
    writeFile(f.local(path), "bonjour");
    const QByteArray padded = base64Url(path);
    // Padded base64 has a length divisible by four, and "=" appears only if the number of bytes is
    // no multiple of three. Either form is accepted here.
    ASSERT_TRUE(padded.endsWith('=') || padded.size() % 4 == 0);
    QByteArray unpadded = padded;
    while (unpadded.endsWith('='))
        unpadded.chop(1);
    for (const QByteArray &p : {padded, unpadded}) {
        // The encoded text is plain ASCII, so reading it as Latin-1 changes nothing.
        const HttpResponse r = f.get(QStringLiteral("/dir/file?p=") + QString::fromLatin1(p));
        EXPECT_EQ(r.status, 200) << p.toStdString();
        EXPECT_EQ(r.body, "bonjour");
    }
}

// Sends one request per row for a file of 1000 bytes and compares status, Content-Range and body.
TEST(DirApi, StreamHonoursRanges)
{
    ServerFixture f;
    const QString path = QStringLiteral("/home/public/clip.bin");
    const QByteArray data = pattern(1000);
    writeFile(f.local(path), data);
    const QString url = QStringLiteral("/dir/stream?p=") + base64Url(path);
    // Both ends of a range are inclusive and count from 0, so 0-99 is 100 bytes and the last valid
    // index is 999. A suffix of 5 starts at 1000 - 5 = 995. An end of 2000 is cut back to 999,
    // which leaves 100 bytes from 900. A start of 1000 is just past the end, so that row expects
    // 416 and the bare size.
    struct Case {
        QByteArray range;
        int status;
        QByteArray contentRange;
        QByteArray body;
    } cases[] = {
        {"", 200, "", data},
        {"bytes=0-99", 206, "bytes 0-99/1000", data.left(100)},
        {"bytes=990-", 206, "bytes 990-999/1000", data.mid(990)},
        {"bytes=-5", 206, "bytes 995-999/1000", data.right(5)},
        {"bytes=900-2000", 206, "bytes 900-999/1000", data.mid(900)},
        {"bytes=1000-", 416, "bytes */1000", ""},
        {"bytes=5-1", 200, "", data},           // invalid: the whole file
        {"bytes=0-1,5-6", 200, "", data},       // several ranges: the whole file
    };
    for (const Case &c : cases) {
        QList<QPair<QByteArray, QByteArray>> headers;
        // An empty range stands for a request without the header, not for a header with an empty
        // value.
        if (!c.range.isEmpty())
            headers.append({"Range", c.range});
        const HttpResponse r = f.get(url, headers);
        EXPECT_EQ(r.status, c.status) << c.range.toStdString();
        // Rows with status 200 expect an empty value here, which means that no part of the file
        // was announced.
        EXPECT_EQ(r.header("Content-Range"), c.contentRange) << c.range.toStdString();
        EXPECT_EQ(r.body, c.body) << c.range.toStdString();
        // The 416 row is left out of this check, so nothing is demanded of that answer's
        // Accept-Ranges.
        if (c.status != 416) {
            EXPECT_EQ(r.header("Accept-Ranges"), "bytes");
        }
    }
}

// Uses the Last-Modified value of a first answer as the If-Range condition, before and after the
// file's time is changed.
TEST(DirApi, RangesAskedIfStillTheSameFile)
{
    ServerFixture f;
    const QString path = QStringLiteral("/home/public/clip.bin");
    const QByteArray data = pattern(1000);
    writeFile(f.local(path), data);
    const QString url = QStringLiteral("/dir/file?p=") + base64Url(path);
    const QByteArray lastModified = f.get(url).header("Last-Modified");
    EXPECT_TRUE(lastModified.endsWith(" GMT")) << lastModified.toStdString();

    // The date still matches, so the range is honoured: bytes 600 to 999, which is 400 bytes.
    const HttpResponse same = f.get(url, {{"Range", "bytes=600-"}, {"If-Range", lastModified}});
    EXPECT_EQ(same.status, 206);
    EXPECT_EQ(same.body, data.mid(600));
    // Changed since: the whole file instead of a piece of another one.
    QFile file(f.local(path));
    // setFileTime needs an open file. ReadWrite keeps the content, whereas WriteOnly would
    // truncate it and the later comparison with data would fail.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // HTTP dates count whole seconds, so a quick rewrite could leave the date the same. A whole
    // day makes the change certain. The new time is earlier than the old one, so the server must
    // compare for equality and not just ask whether the file became newer.
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    file.close();
    const HttpResponse changed = f.get(url, {{"Range", "bytes=600-"}, {"If-Range", lastModified}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, data);
    EXPECT_NE(changed.header("Last-Modified"), lastModified);
}

// Uploads a large file, a shorter one over it, one with a path for a name and one into a folder
// that does not exist.
TEST(DirApi, UploadWritesTheFileInTheFolder)
{
    ServerFixture f;
    auto upload = [&](const QString &dir, const QString &fileName, const QByteArray &content) {
        // The request holds a share of the multipart object, because Qt reads the parts while
        // sending and they must live until that is done.
        auto multipart = std::make_shared<QHttpMultiPart>(QHttpMultiPart::FormDataType);
        QHttpPart dirPart;
        // The folder travels as a form field of its own, and the file part that follows carries
        // just the name and the bytes.
        dirPart.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"dir\""));
        dirPart.setBody(dir.toUtf8());
        multipart->append(dirPart);
        QHttpPart filePart;
        // The name is put between the quotes unescaped, so callers must not pass one that contains
        // a quote.
        filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                           QStringLiteral("form-data; name=\"files\"; filename=\"%1\"").arg(fileName));
        filePart.setBody(content);
        multipart->append(filePart);
        HttpRequest request;
        request.method = "POST";
        request.url = f.url(QStringLiteral("/dir/upload"));
        request.multipart = multipart;
        // This request is built by hand because its body is a form and not JSON, so the bearer
        // token has to be added here as well.
        request.setHeader("Authorization", "Bearer " + f.token().toUtf8());
        return call(request);
    };
    // That is 3145745 bytes. The extra 17 keep the size from being a multiple of a round block
    // size, so a lost last piece would show.
    const QByteArray big = pattern(3 * 1024 * 1024 + 17);
    EXPECT_EQ(upload(QStringLiteral("/home/public"), QStringLiteral("big.bin"), big).status, 200);
    QFile written(f.local(QStringLiteral("/home/public/big.bin")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), big);
    // A retried upload replaces the file; a path in the name keeps only its last part.
    EXPECT_EQ(upload(QStringLiteral("/home/public"), QStringLiteral("big.bin"), "short").status, 200);
    // The five bytes of "short". Writing over the old file without cutting it would leave the size
    // at 3145745.
    EXPECT_EQ(QFileInfo(f.local(QStringLiteral("/home/public/big.bin"))).size(), 5);
    EXPECT_EQ(upload(QStringLiteral("/home/public"), QStringLiteral("../../../escape.txt"), "x").status, 200);
    EXPECT_TRUE(QFileInfo::exists(f.local(QStringLiteral("/home/public/escape.txt"))));
    // Following the three ".." parts would lead out of the target folder, so the fixture's state
    // folder is checked for a stray file as well.
    EXPECT_FALSE(QFileInfo::exists(f.stateDir() + QStringLiteral("/escape.txt")));
    // An upload into an unknown folder is answered with 404, so the folder has to exist
    // beforehand.
    EXPECT_EQ(upload(QStringLiteral("/home/nowhere"), QStringLiteral("a.txt"), "x").status, 404);
}

// Asks for the same picture with and without the size parameter "s", then tries the parameter on a
// text file and with a bad value.
TEST(DirApi, ThumbnailIsARealSmallPicture)
{
    ServerFixture f;
    const QString picture = home + QStringLiteral("/Pictures/sunrise.jpg");
    const HttpResponse thumb = f.get(QStringLiteral("/dir/file?p=") + base64Url(picture) + QStringLiteral("&s=45x90"));
    ASSERT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg");
    const QImage image = QImage::fromData(thumb.body);
    // The size is width by height and must be met exactly, not just fitted into. Bytes that cannot
    // be decoded give a null image of size 0x0, so this line covers that case too.
    EXPECT_EQ(image.size(), QSize(45, 90));
    // Sending the original under another header would fail here. The seeded picture has to be big
    // enough for a tenth of it to exceed a 45x90 JPEG.
    EXPECT_LT(thumb.body.size(), QFileInfo(f.local(picture)).size() / 10);

    const HttpResponse full = f.get(QStringLiteral("/dir/file?p=") + base64Url(picture));
    ASSERT_EQ(full.status, 200);
    QFile original(f.local(picture));
    original.open(QIODevice::ReadOnly);
    // Without "s" the bytes must come back unchanged, so the picture may not be encoded again on
    // the way.
    EXPECT_EQ(full.body, original.readAll());

    const QString text = home + QStringLiteral("/Documents/notes.txt");
    // The parameter is valid but the file is no picture, hence 415. On the next line the picture
    // is fine and the parameter is not, hence 400.
    EXPECT_EQ(f.get(QStringLiteral("/dir/file?p=") + base64Url(text) + QStringLiteral("&s=45x90")).status, 415);
    EXPECT_EQ(f.get(QStringLiteral("/dir/file?p=") + base64Url(picture) + QStringLiteral("&s=big")).status, 400);
}

// Builds a small tree with known sizes: 1000 + 24 + 4096 = 5120. The hidden file and the one two
// folders down both count.
TEST(DirApi, SizeSumsTheFilesBelow)
{
    ServerFixture f;
    const QString dir = QStringLiteral("/home/public/sized");
    writeFile(f.local(dir + QStringLiteral("/a.bin")), pattern(1000));
    writeFile(f.local(dir + QStringLiteral("/.hidden")), pattern(24));
    writeFile(f.local(dir + QStringLiteral("/deep/er/b.bin")), pattern(4096));
    // The link must add nothing. Counting its own length or the size of its target would push the
    // sum above 5120.
    QFile::link(QStringLiteral("/etc/passwd"), f.local(dir + QStringLiteral("/link")));
    const HttpResponse r = f.post(QStringLiteral("/dir/size"), QJsonObject{{QStringLiteral("path"), dir}});
    ASSERT_EQ(r.status, 200);
    // The answer is the bare number as text and not an object, so it is compared as a string.
    EXPECT_EQ(r.body, "5120");
    EXPECT_EQ(f.post(QStringLiteral("/dir/size"), QJsonObject{{QStringLiteral("path"), dir + QStringLiteral("/a.bin")}}).body, "1000");
    EXPECT_EQ(f.post(QStringLiteral("/dir/size"), QJsonObject{{QStringLiteral("path"), dir + QStringLiteral("/none")}}).status, 404);
}

// One continuous story in a single folder: later steps use the files that earlier ones left, so
// the order of the requests matters.
TEST(DirApi, MkdirRenameCopyMoveRemove)
{
    ServerFixture f;
    auto post = [&](const char *path, const QJsonObject &body) { return f.post(QString::fromLatin1(path), body); };
    const QString work = QStringLiteral("/home/public/work");
    EXPECT_EQ(post("/dir/mkdir", {{"path", work}}).status, 200);
    EXPECT_TRUE(QFileInfo(f.local(work)).isDir());
    // Making a folder that is already there is a conflict and not a silent success.
    EXPECT_EQ(post("/dir/mkdir", {{"path", work}}).status, 409);

    writeFile(f.local(work + QStringLiteral("/a.txt")), "A");
    EXPECT_EQ(post("/dir/rename", {{"path", work + QStringLiteral("/a.txt")}, {"new_name", "b.txt"}}).status, 200);
    EXPECT_TRUE(QFileInfo::exists(f.local(work + QStringLiteral("/b.txt"))));
    writeFile(f.local(work + QStringLiteral("/c.txt")), "C");
    // Renaming onto an existing name does not overwrite it. c.txt stays where it is, and the move
    // further down relies on that.
    EXPECT_EQ(post("/dir/rename", {{"path", work + QStringLiteral("/c.txt")}, {"new_name", "b.txt"}}).status, 409);
    // The account's home folder itself may not be renamed, though what lies below it may be
    // changed.
    EXPECT_EQ(post("/dir/rename", {{"path", home}, {"new_name", "other"}}).status, 403);

    // Copy into the same folder gets a free name; a move takes the file away.
    EXPECT_EQ(post("/dir/copy", {{"sources", QJsonArray{work + QStringLiteral("/b.txt")}}, {"dest", work}, {"move_mode", false}}).status, 200);
    // The number goes before the suffix, so the copy keeps its file type. The original b.txt stays
    // and is removed later on.
    EXPECT_TRUE(QFileInfo::exists(f.local(work + QStringLiteral("/b (1).txt"))));
    // One request moves a file and a whole folder. The check on beach.jpg shows that the folder's
    // content came along.
    EXPECT_EQ(post("/dir/copy", {{"sources", QJsonArray{work + QStringLiteral("/c.txt"), home + QStringLiteral("/Pictures/Holidays")}},
                                 {"dest", QStringLiteral("/home/public")}, {"move_mode", true}}).status, 200);
    EXPECT_FALSE(QFileInfo::exists(f.local(work + QStringLiteral("/c.txt"))));
    EXPECT_TRUE(QFileInfo::exists(f.local(QStringLiteral("/home/public/c.txt"))));
    EXPECT_TRUE(QFileInfo::exists(f.local(QStringLiteral("/home/public/Holidays/beach.jpg"))));
    // A folder cannot be moved into itself, and this is refused as an invalid request.
    EXPECT_EQ(post("/dir/copy", {{"sources", QJsonArray{work}}, {"dest", work}, {"move_mode", true}}).status, 400);

    // Removing goes to the account's trash first, and from there for good.
    const HttpResponse removed = post("/dir/remove", {{"paths", QJsonArray{work + QStringLiteral("/b.txt"), home}}});
    EXPECT_EQ(removed.status, 200);
    // One request may succeed in part: the status is 200, b.txt is gone, and the path that was
    // refused is reported in "failed".
    EXPECT_EQ(removed.json().object().value(QStringLiteral("failed")).toArray().size(), 1); // the home stays
    EXPECT_FALSE(QFileInfo::exists(f.local(work + QStringLiteral("/b.txt"))));
    // The file lay outside the home, yet it lands in the home's trash under its old name. The
    // trash belongs to the account and not to the folder.
    const QString trashed = home + QStringLiteral("/.trash/b.txt");
    EXPECT_TRUE(QFileInfo::exists(f.local(trashed)));
    EXPECT_EQ(post("/dir/remove", {{"paths", QJsonArray{trashed}}}).status, 200);
    EXPECT_FALSE(QFileInfo::exists(f.local(trashed)));
    EXPECT_TRUE(QFileInfo(f.local(home)).isDir());
}

// Searches below the home and compares just the names of the hits.
TEST(DirApi, SearchFindsByNameBelowAFolder)
{
    ServerFixture f;
    const auto search = [&](const QString &query, bool ignoreHiddens) {
        return names(f.post(QStringLiteral("/dir/s"), QJsonObject{{QStringLiteral("path"), home},
                                                                  {QStringLiteral("query"), query},
                                                                  {QStringLiteral("recursive"), true},
                                                                  {QStringLiteral("ignore_hiddens"), ignoreHiddens}})
                         .json()
                         .array());
    };
    // The query is in capitals and lacks the suffix, so matching ignores case and accepts a part
    // of the name.
    EXPECT_EQ(search(QStringLiteral("BEACH"), true), QStringList{QStringLiteral("beach.jpg")});
    EXPECT_TRUE(search(QStringLiteral("contacts"), true).isEmpty()); // only in the hidden backup
    // The same query with hidden folders included now finds exactly one file, which shows that the
    // empty result above came from the flag.
    EXPECT_EQ(search(QStringLiteral("contacts"), false), QStringList{QStringLiteral("contacts.vcf")});
}
