// A download's body on its way to disk: never through a link planted at its
// place, never past the size it may have or the disk's free space.

#include "utilities/download_limit_error.h"
#include "utilities/response_body_sink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "fixtures/test_namespaces.h"

namespace {

// Follows a symbolic link, so equal content does not prove that the path is a plain file. A file
// that can't be opened reads as empty, which is why the tests compare with contents that are not
// empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because GoogleTest's ASSERT macros need it. A failure leaves only this helper, not
// the test that called it. The file is closed on return, so its bytes can be read by then.
void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A negative length leaves the header out, as for a body whose size is not told in advance; zero
// would still be sent.
HttpResponse headWith(int status, qint64 length = -1)
{
    HttpResponse head;
    head.status = status;
    head.url = QUrl(QStringLiteral("http://127.0.0.1:1/dir/file"));
    if (length >= 0)
        head.headers.append({"Content-Length", QByteArray::number(length)});
    return head;
}

// With inPlace the request names the byte at which writing starts. Without it no placement is set
// and offset has no effect. The lambda copies offset because the request outlives this call.
HttpRequest downloadTo(const QString &path, bool inPlace, qint64 offset = 0)
{
    HttpRequest request;
    request.downloadTo = path;
    if (inPlace)
        request.downloadPlacement = [offset](const HttpResponse &) { return std::optional<qint64>(offset); };
    return request;
}

// The body arrives in pieces; what the sink said of the last and what it threw at the end.
struct Outcome {
    bool allTaken = true;
    QString error;
    // Tells a DownloadLimitError from other exceptions, whose text alone ends up in error.
    bool limit = false;
};

// Plays the part of a transfer: it hands over pieces until one is refused. take() only returns
// false; the reason comes as an exception from throwIfStopped(). If all pieces were taken,
// complete() finishes the file and may throw as well.
Outcome run(ResponseBodySink &sink, const HttpResponse &head, const QList<QByteArray> &pieces)
{
    Outcome out;
    for (const QByteArray &piece : pieces)
        if (!sink.take(head, piece)) {
            out.allTaken = false;
            break;
        }
    try {
        if (out.allTaken)
            sink.complete(head);
        else
            sink.throwIfStopped();
    } catch (const DownloadLimitError &e) {
        out.error = QString::fromUtf8(e.what());
        out.limit = true;
    } catch (const std::exception &e) {
        out.error = QString::fromUtf8(e.what());
    }
    return out;
}

} // namespace

// Runs once for each way of writing. In both, the link itself must give way to a new plain file,
// while the file it pointed to keeps its contents.
TEST(ResponseBodySink, ALinkPlantedAtTheFilesPlaceIsReplacedNeverWrittenThrough)
{
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "written in place" : "replaced when whole");
        QTemporaryDir folder;
        QTemporaryDir elsewhere;
        const QString precious = elsewhere.filePath(QStringLiteral(".profile"));
        write(precious, "the user's own");
        const QString target = folder.filePath(QStringLiteral("notes.txt"));
        ASSERT_TRUE(QFile::link(precious, target));
        {
            // The sink has a block of its own so that its destructor has run before the folder is
            // inspected.
            ResponseBodySink sink(downloadTo(target, inPlace));
            const Outcome out = run(sink, headWith(200), {"from the ", "server"});
            EXPECT_TRUE(out.error.isEmpty()) << out.error.toStdString();
        }
        EXPECT_EQ(readAll(precious), QByteArray("the user's own"));
        EXPECT_FALSE(QFileInfo(target).isSymLink());
        EXPECT_EQ(readAll(target), QByteArray("from the server"));
        struct stat st {};
        // lstat() looks at the name itself, where stat() would follow a link and report on its
        // target.
        ASSERT_EQ(lstat(QFile::encodeName(target).constData(), &st), 0);
        // Only the owner may read and write the file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // No passing name is left behind.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("notes.txt")});
    }
}

// All three parts resume at byte 4 with status 206; what differs is the file found at the target.
TEST(ResponseBodySink, AResumeWritesOnlyIntoAPlainFileOfOurs)
{
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QString precious = elsewhere.filePath(QStringLiteral("data.bin"));
    write(precious, "0123456789");
    const QString target = folder.filePath(QStringLiteral("part.bin"));

    // Through a link: refused, the linked file untouched.
    ASSERT_TRUE(QFile::link(precious, target));
    {
        ResponseBodySink sink(downloadTo(target, true, 4));
        // Had this gone through the link, the other file would now read "0123XXXX89".
        const Outcome out = run(sink, headWith(206), {"XXXX"});
        EXPECT_FALSE(out.error.isEmpty());
    }
    EXPECT_EQ(readAll(precious), QByteArray("0123456789"));

    // A file with a second name elsewhere (a hard link): refused as well.
    ASSERT_TRUE(QFile::remove(target));
    // A hard link is not a symbolic link but a second name for the same data, so writing to the
    // target would change the other file too. Both names must be on one file system for this call
    // to succeed.
    ASSERT_EQ(::link(QFile::encodeName(precious).constData(), QFile::encodeName(target).constData()), 0);
    {
        ResponseBodySink sink(downloadTo(target, true, 4));
        EXPECT_FALSE(run(sink, headWith(206), {"XXXX"}).error.isEmpty());
    }
    EXPECT_EQ(readAll(precious), QByteArray("0123456789"));

    // Our own partial file goes on from the offset.
    ASSERT_TRUE(QFile::remove(target));
    // The first four bytes stay and "4567" replaces the "zzzz" after them, giving "01234567".
    write(target, "0123zzzz");
    {
        ResponseBodySink sink(downloadTo(target, true, 4));
        const Outcome out = run(sink, headWith(206), {"4567"});
        EXPECT_TRUE(out.error.isEmpty()) << out.error.toStdString();
    }
    EXPECT_EQ(readAll(target), QByteArray("01234567"));
}

TEST(ResponseBodySink, ABodyPastItsSizeIsStoppedAndItsFileRemoved)
{
    struct Case {
        const char *what;
        bool inPlace;
        qint64 length; // -1: no length given (chunked or ended by closing)
        QList<QByteArray> pieces;
        bool stopped;
    };
    // The limit is 10 bytes and is itself allowed: 6 + 4 passes, while 6 + 6 is stopped at the
    // second piece. With a stated length of 12 the first piece is already refused, though only 6
    // bytes have come.
    const QList<Case> cases{
        {"without a length, replaced when whole", false, -1, {QByteArray(6, 'a'), QByteArray(6, 'b')}, true},
        {"without a length, in place", true, -1, {QByteArray(6, 'a'), QByteArray(6, 'b')}, true},
        {"a length larger than allowed", true, 12, {QByteArray(6, 'a')}, true},
        {"just the size allowed", true, -1, {QByteArray(6, 'a'), QByteArray(4, 'b')}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString target = folder.filePath(QStringLiteral("big.iso"));
        HttpRequest request = downloadTo(target, c.inPlace);
        request.maxFileBytes = 10;
        {
            ResponseBodySink sink(request);
            const Outcome out = run(sink, headWith(200, c.length), c.pieces);
            EXPECT_EQ(out.limit, c.stopped) << out.error.toStdString();
            // The stop must come from take() while the body is arriving, not from complete() at
            // the end.
            EXPECT_EQ(!out.allTaken, c.stopped);
            if (c.stopped)
                EXPECT_TRUE(out.error.contains(QStringLiteral("larger than"))) << out.error.toStdString();
        }
        // Hidden entries are listed too, so a leftover under a temporary name would also show. In
        // the allowed case the folder must not be empty.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty(), c.stopped);
    }
}

TEST(ResponseBodySink, ABodyPastTheFreeSpaceIsStoppedAndItsFileRemoved)
{
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("endless.bin"));
    HttpRequest request = downloadTo(target, true);
    // As if the disk were all but full: a few MB left above the reserve.
    request.keepFreeBytes = QStorageInfo(folder.path()).bytesAvailable() - (qint64(4) << 20);
    const QByteArray piece(1 << 20, 'x');
    {
        ResponseBodySink sink(request);
        // 64 pieces of 1 MiB against about 4 MiB of room, so the stop falls midway even if other
        // programs shift the free space a little. No length is given, so the sink can't refuse on
        // the header alone. The list shares one piece's data and does not take 64 MiB of memory.
        const Outcome out = run(sink, headWith(200), QList<QByteArray>(64, piece));
        EXPECT_FALSE(out.allTaken);
        // The same error type as for a file over its size limit; the text tells the two apart.
        EXPECT_TRUE(out.limit);
        EXPECT_TRUE(out.error.contains(QStringLiteral("free space"))) << out.error.toStdString();
    }
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}
