// Downloads and uploads through the transfer service against the devstack's portal:
// streamed, with progress, resumed after a broken connection.

#include "files_fixture.h"

#include "home_server.h"
#include "models/db_file_manager.h"
#include "services/download_folder.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/transfer_service.h"
#include "utilities/async.h"
#include "utilities/errors.h"

#include <QDateTime>
#include <QFile>
#include "fixtures/test_namespaces.h"

namespace {

constexpr qint64 MiB = 1024 * 1024;

// What the pages would see of an item's progress, one entry per redraw.
struct Redraws {
    QList<std::optional<double>> seen;

    // First report, gains of more than a point, and the end; never backwards.
    void expectWellFormed() const
    {
        ASSERT_GE(seen.size(), 3) << "the first report, one on the way and the end";
        EXPECT_LE(seen.size(), 102);
        ASSERT_TRUE(seen.first().has_value());
        EXPECT_LT(*seen.first(), 0.5);
        EXPECT_EQ(seen.last(), 1.0);
        // The end is told whatever it adds; the others each add more than a point.
        for (qsizetype i = 1; i + 1 < seen.size(); ++i) {
            ASSERT_TRUE(seen[i].has_value());
            EXPECT_GT(*seen[i] - *seen[i - 1], 0.01) << "redraw " << i;
        }
    }
};

} // namespace

class TransfersTest : public FilesTest {
protected:
    // A file on the server and its record, as a listing gives it.
    std::shared_ptr<PathItem> remoteFile(const QString &folder, const QString &name, const QByteArray &data)
    {
        writeFile(local(folder + QLatin1Char('/') + name), data);
        const auto listed = blockOn(remote().list(server(), folder));
        if (!listed)
            return nullptr;
        for (const auto &item : *listed)
            if (item->name == name)
                return item;
        return nullptr;
    }

    QTemporaryDir m_local;
};

TEST_F(TransfersTest, ADownloadStreamsIntoOurFolderWithProgressAndIsStored)
{
    const QString folder = home() + QStringLiteral("/Videos");
    const QByteArray data = pattern(6 * MiB);
    const auto item = remoteFile(folder, QStringLiteral("\u5047\u671f clip.bin"), data);
    ASSERT_TRUE(item);
    files().reloadState(server());
    setLinkRate(8 * MiB); // long enough to see it move

    Redraws redraws;
    const bool ok = blockOn(transfers().downloadFileByHttp(item, server(), [&] { redraws.seen << item->progress; }));
    EXPECT_TRUE(ok);
    ASSERT_TRUE(item->localPath);
    EXPECT_TRUE(item->localPath->startsWith(m_globals->downloadFolder().root() + QLatin1Char('/')));
    EXPECT_EQ(QFileInfo(*item->localPath).fileName(), QStringLiteral("\u5047\u671f clip.bin"));
    EXPECT_TRUE(readFile(*item->localPath) == data);
    redraws.expectWellFormed();
    EXPECT_EQ(item->isOngoing, false);
    EXPECT_EQ(item->isSucceeded, true);
    EXPECT_EQ(item->isUpload, false);

    // Stored for the server, and shown as the newest transfer.
    ASSERT_FALSE(files().state().isEmpty());
    EXPECT_EQ(files().state().first()->path, item->path);
    EXPECT_EQ(files().state().first()->localPath, item->localPath);
    EXPECT_EQ(files().loadDataForServer(*server()).size(), 1);
}

TEST_F(TransfersTest, AnUploadIsReadFromDiskWhileItIsSent)
{
    const QByteArray data = pattern(6 * MiB);
    const QString name = QStringLiteral("\u4e0a\u4f20 archive.bin");
    const QString source = m_local.filePath(name);
    writeFile(source, data);
    const QString remote = home() + QStringLiteral("/Documents/") + name;

    // An older record of the same path is in the state: the new item replaces it, at the end.
    auto older = std::make_shared<PathItem>();
    older->path = remote;
    auto other = std::make_shared<PathItem>();
    other->path = home() + QStringLiteral("/Documents/other.bin");
    files().persistPathItems(server(), {other, older});
    files().reloadState(server());
    ASSERT_EQ(files().state().size(), 2);

    auto item = std::make_shared<PathItem>();
    item->path = remote;
    item->name = name;
    item->localPath = source;
    setLinkRate(8 * MiB);
    Redraws redraws;
    int changes = 0;
    QObject::connect(&files(), &DbFileManager::stateChanged, [&] { ++changes; });
    blockOn(transfers().uploadFilesByHttp({item}, server(), [&] { redraws.seen << item->progress; }));
    EXPECT_TRUE(readFile(local(remote)) == data);
    redraws.expectWellFormed();
    EXPECT_EQ(item->isOngoing, false);
    EXPECT_EQ(item->isSucceeded, true);
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(files().state().size(), 2);
    EXPECT_EQ(files().state().last(), item);
    EXPECT_EQ(files().state().first()->path, other->path);
}

TEST_F(TransfersTest, ADroppedDownloadGoesOnFromTheBytesOnDisk)
{
    const QByteArray data = pattern(4 * MiB);
    const auto item = remoteFile(home() + QStringLiteral("/Downloads"), QStringLiteral("big.bin"), data);
    ASSERT_TRUE(item);
    addFault({{"prefix", "/dir/file"}, {"cutAfterBytes", MiB}});

    Redraws redraws;
    EXPECT_TRUE(blockOn(transfers().downloadFileByHttp(item, server(), [&] { redraws.seen << item->progress; })));
    EXPECT_TRUE(readFile(*item->localPath) == data);
    const QJsonArray asked = requests(QStringLiteral("/dir/file"));
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].toObject().value(QStringLiteral("range")).toString(), QStringLiteral("bytes=1048576-"));
    EXPECT_EQ(asked[1].toObject().value(QStringLiteral("status")).toInt(), 206);
    for (qsizetype i = 1; i < redraws.seen.size(); ++i)
        EXPECT_GT(redraws.seen[i].value_or(0), redraws.seen[i - 1].value_or(0)) << "progress went back at " << i;
    EXPECT_EQ(item->isSucceeded, true);
}

TEST_F(TransfersTest, AServerThatGoesSilentIsLeftAndAChangedFileStartsAgain)
{
    const QString folder = home() + QStringLiteral("/Downloads");
    const QByteArray data = pattern(3 * MiB);
    const auto item = remoteFile(folder, QStringLiteral("changing.bin"), data);
    ASSERT_TRUE(item);
    // The server stops sending after 1 MiB and keeps the connection open.
    addFault({{"prefix", "/dir/file"}, {"cutAfterBytes", MiB}, {"hang", true}});

    bool touched = false;
    const QString onServer = local(folder + QStringLiteral("/changing.bin"));
    const bool ok = blockOn(transfers().downloadFileByHttp(item, server(), [&] {
        if (touched)
            return;
        touched = true; // meanwhile the file changes on the server
        QFile file(onServer);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
    }));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(readFile(*item->localPath) == data);
    const QJsonArray asked = requests(QStringLiteral("/dir/file"));
    ASSERT_EQ(asked.size(), 2);
    // The rest was asked for, but not of this file any more: all of it came again.
    EXPECT_EQ(asked[1].toObject().value(QStringLiteral("range")).toString(), QStringLiteral("bytes=1048576-"));
    EXPECT_EQ(asked[1].toObject().value(QStringLiteral("status")).toInt(), 200);
}

TEST_F(TransfersTest, AServerThatStopsMidTransferFailsTheDownloadAndKeepsThePart)
{
    const QByteArray data = pattern(4 * MiB);
    const auto item = remoteFile(home() + QStringLiteral("/Downloads"), QStringLiteral("stop.bin"), data);
    ASSERT_TRUE(item);
    setLinkRate(2 * MiB);
    bool stopped = false;
    EXPECT_THROW(blockOn(transfers().downloadFileByHttp(item, server(),
                                                    [&] {
                                                        if (!stopped && item->progress && *item->progress > 0) {
                                                            stopped = true;
                                                            peer().stop();
                                                        }
                                                    })),
                 NetworkError);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(item->isOngoing, false);
    EXPECT_EQ(item->isSucceeded, false);
    const qint64 part = QFileInfo(*item->localPath).size();
    EXPECT_GT(part, 0);
    EXPECT_LT(part, data.size());
    EXPECT_TRUE(files().loadDataForServer(*server()).isEmpty()); // nothing stored

    // Back again: the next download brings the whole file.
    ASSERT_TRUE(peer().start());
    setLinkRate(0);
    EXPECT_TRUE(blockOn(transfers().downloadFileByHttp(item, server(), {})));
    EXPECT_TRUE(readFile(*item->localPath) == data);
}

TEST_F(TransfersTest, AnAnswerThatIsNotTheFileLeavesNothingBehind)
{
    const QByteArray data = pattern(64 * 1024);
    const auto item = remoteFile(home() + QStringLiteral("/Downloads"), QStringLiteral("gone.bin"), data);
    ASSERT_TRUE(item);
    ASSERT_TRUE(blockOn(transfers().downloadFileByHttp(item, server(), {})));
    const QString downloaded = *item->localPath;
    ASSERT_TRUE(QFile::exists(downloaded));

    // The file went from the server: 404, and the stale copy goes too.
    QFile::remove(local(*item->path));
    int redraws = 0;
    EXPECT_FALSE(blockOn(transfers().downloadFileByHttp(item, server(), [&] { ++redraws; })));
    EXPECT_FALSE(QFile::exists(downloaded));
    EXPECT_EQ(item->isOngoing, false);
    EXPECT_EQ(item->isSucceeded, false);
    EXPECT_GE(redraws, 1); // the page learns it ended

    // A refused token: the error page is not written as the file.
    writeFile(local(*item->path), data);
    ASSERT_EQ(control("POST", QStringLiteral("/__control/servers/varnok-home/tokens/revoke")).status, 200);
    EXPECT_FALSE(blockOn(transfers().downloadFileByHttp(item, server(), {})));
    EXPECT_FALSE(QFile::exists(downloaded));
    EXPECT_TRUE(waitForLog(QStringLiteral("401")));
}

// An upload is a write on the server: once its request went out it is never
// sent again (the server may have taken it); the failure is told instead.
TEST_F(TransfersTest, AnUploadDroppedOnceIsNotSentAgain)
{
    const QByteArray data = pattern(2 * MiB + 17);
    const QString source = m_local.filePath(QStringLiteral("again.bin"));
    writeFile(source, data);
    auto item = std::make_shared<PathItem>();
    item->path = home() + QStringLiteral("/again.bin");
    item->name = QStringLiteral("again.bin");
    item->localPath = source;
    addFault({{"prefix", "/dir/upload"}, {"drop", true}});
    EXPECT_THROW(blockOn(transfers().uploadFilesByHttp({item}, server(), {})), NetworkError);
    EXPECT_EQ(attempts(QStringLiteral("/dir/upload")), 1);
    EXPECT_EQ(item->isSucceeded, false);
    EXPECT_EQ(item->isOngoing, false);
}

TEST_F(TransfersTest, AnUploadThatFailsEndsTheRunAndTheRestWait)
{
    auto missing = std::make_shared<PathItem>();
    missing->path = home() + QStringLiteral("/missing.bin");
    missing->name = QStringLiteral("missing.bin");
    missing->localPath = m_local.filePath(QStringLiteral("missing.bin"));
    const QString source = m_local.filePath(QStringLiteral("fine.bin"));
    writeFile(source, pattern(1000));
    auto fine = std::make_shared<PathItem>();
    fine->path = home() + QStringLiteral("/fine.bin");
    fine->name = QStringLiteral("fine.bin");
    fine->localPath = source;

    EXPECT_THROW(blockOn(transfers().uploadFilesByHttp({missing, fine}, server(), {})), VarnokError);
    EXPECT_EQ(missing->isSucceeded, false);
    EXPECT_EQ(missing->isOngoing, false);
    EXPECT_FALSE(fine->isOngoing.has_value()); // never started
    EXPECT_EQ(attempts(QStringLiteral("/dir/upload")), 0);
    EXPECT_EQ(files().state().size(), 2); // both shown, as the page put them

    // A refused answer is a failure, not a success: nothing was written there.
    ASSERT_EQ(control("POST", QStringLiteral("/__control/servers/varnok-home/tokens/revoke")).status, 200);
    try {
        blockOn(transfers().uploadFilesByHttp({fine}, server(), {}));
        ADD_FAILURE() << "an upload with a refused token succeeded";
    } catch (const StatusError &e) {
        EXPECT_EQ(e.status(), 401);
    }
    EXPECT_EQ(fine->isSucceeded, false);
    EXPECT_FALSE(QFile::exists(local(*fine->path)));
}
