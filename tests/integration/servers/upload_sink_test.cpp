// The portal's streamed form parser: the same parts whatever pieces the body comes in.

#include "multipart_upload_sink.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Builds a body with two parts in fixed order, the text field first and the file second, so the
// tests below find the file at parts()[1].
QByteArray form(const QByteArray &boundary, const QByteArray &fileData)
{
    return "preamble to ignore\r\n--" + boundary + "\r\n"
           "Content-Disposition: form-data; name=\"dir\"\r\n\r\n"
           "/home/public\r\n--" + boundary + "\r\n"
           "Content-Disposition: form-data; name=\"files\"; filename=\"a.bin\"; filename*=UTF-8''%E5%A4%9C.bin\r\n"
           "Content-Type: application/octet-stream\r\n\r\n"
           + fileData + "\r\n--" + boundary + "--\r\nepilogue";
}

// A file that cannot be opened reads as empty, so a missing spool file shows up as a content
// mismatch.
QByteArray spooled(const SpooledPart &part)
{
    QFile f(part.spoolPath);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(UploadSink, PartsAreTheSameWhateverPiecesTheBodyComesIn)
{
    QTemporaryDir spool;
    const QByteArray boundary = "----varnokBoundary7MA4YWxk";
    // File bytes that nearly hold the delimiter, to catch a match across pieces.
    QByteArray data = "start\r\n--" + boundary.left(10) + "middle\r\n-" + QByteArray(5000, 'x') + "\r\n--" + boundary.chopped(1) + "end";
    // The longest near match is a line break, two dashes and 25 of the boundary's 26 characters,
    // which fails on its last byte, where "e" stands for "k".
    const QByteArray body = form(boundary, data);
    // One byte at a time splits every delimiter, 26 is the boundary's own length, and 4096 cuts
    // inside the run of 5000 x bytes. The last size gives the whole body in one write.
    for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(7), qsizetype(boundary.size()), qsizetype(4096), body.size()}) {
        auto sink = MultipartUploadSink::create("multipart/form-data; boundary=\"" + boundary + "\"", spool.path());
        ASSERT_TRUE(sink);
        for (qsizetype at = 0; at < body.size(); at += piece)
            ASSERT_TRUE(sink->write(QByteArrayView(body.constData() + at, std::min(piece, body.size() - at)))) << piece;
        ASSERT_TRUE(sink->finish()) << piece;
        EXPECT_EQ(sink->field(QStringLiteral("dir")), QStringLiteral("/home/public")) << piece;
        // This must stop the test on failure, because the next line indexes the second part.
        ASSERT_EQ(sink->parts().size(), 2);
        const SpooledPart &file = sink->parts()[1];
        EXPECT_TRUE(file.isFile);
        EXPECT_EQ(file.fileName, QStringLiteral("\u591c.bin")); // the extended name wins
        EXPECT_EQ(file.size, data.size());
        EXPECT_EQ(spooled(file), data) << piece;
    }
    // Unclaimed spool files go with their sink.
    EXPECT_TRUE(QDir(spool.path()).entryList(QDir::Files).isEmpty());
}

TEST(UploadSink, ClaimMovesTheFileAndBrokenFormsAreRefused)
{
    QTemporaryDir spool;
    auto sink = MultipartUploadSink::create("multipart/form-data; boundary=b", spool.path());
    ASSERT_TRUE(sink->write(form("b", "payload")));
    ASSERT_TRUE(sink->finish());
    const QString target = spool.filePath(QStringLiteral("placed.bin"));
    ASSERT_TRUE(sink->claim(sink->parts()[1], target));
    // Destroying the sink before reading shows that a claimed file no longer shares the sink's
    // lifetime.
    sink.reset();
    QFile placed(target);
    ASSERT_TRUE(placed.open(QIODevice::ReadOnly));
    EXPECT_EQ(placed.readAll(), "payload");

    EXPECT_FALSE(MultipartUploadSink::create("application/json", spool.path()));
    // Cut short: never finished.
    auto cut = MultipartUploadSink::create("multipart/form-data; boundary=b", spool.path());
    // Sixty bytes end inside the first part's header, 35 characters into the Content-Disposition
    // line. That is no error yet, so write accepts it and finish has to refuse.
    ASSERT_TRUE(cut->write(form("b", "payload").left(60)));
    EXPECT_FALSE(cut->finish());
    // Garbage after a delimiter.
    auto garbled = MultipartUploadSink::create("multipart/form-data; boundary=b", spool.path());
    // After the delimiter only a line break or two dashes may follow, so XX already fails in
    // write, without waiting for finish.
    EXPECT_FALSE(garbled->write("--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n--bXX"));
}
