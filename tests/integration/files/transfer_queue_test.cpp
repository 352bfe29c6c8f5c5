// The transfer queue: a server's transfers run a few at a time, in the order
// they were asked for, and one that fails hands its place on.

#include "files_fixture.h"

#include "models/db_file_manager.h"
#include "services/download_folder.h"
#include "services/local_db/path_item.h"
#include "services/local_db/server.h"
#include "services/transfer_service.h"
#include "utilities/async.h"
#include "utilities/errors.h"

#include <vector>
#include "fixtures/test_namespaces.h"

namespace {

// An upload batch as one outcome: true when sent, false when it failed.
QCoro::Task<bool> uploadOutcome(TransferService *queue, PathItemList items, std::shared_ptr<Server> server,
                                TransferService::OnProgress onProgress)
{
    try {
        QCoro::Task<> sent = queue->uploadFilesByHttp(std::move(items), std::move(server), std::move(onProgress));
        co_await std::move(sent);
    } catch (const VarnokError &) {
        co_return false;
    }
    co_return true;
}

} // namespace

class TransferQueueTest : public FilesTest {
protected:
    std::shared_ptr<PathItem> remoteFile(const QString &name, const QByteArray &data)
    {
        const QString path = home() + QStringLiteral("/Queue/") + name;
        writeFile(local(path), data);
        auto item = std::make_shared<PathItem>();
        item->path = path;
        item->name = name;
        item->sizeInt = data.size();
        return item;
    }
};

TEST_F(TransferQueueTest, AServersTransfersRunAtMostTheLimitAtOnceInTheOrderAskedAndAFailureHandsItsPlaceOn)
{
    setLinkRate(4 * 1024 * 1024); // each transfer lasts long enough for the others to queue behind it
    for (const int limit : {1, 2}) {
        SCOPED_TRACE(limit);
        TransferService queue(m_globals->downloadFolder(), files(), limit);
        EXPECT_EQ(queue.perServer(), limit);
        const QByteArray data = pattern(192 * 1024);
        // Five downloads, one of a file the server does not have (an answer that
        // is not the file), and an upload whose local file is gone (thrown).
        PathItemList items;
        for (int i = 0; i < 5; ++i)
            items << remoteFile(QStringLiteral("q%1-%2.bin").arg(limit).arg(i), data);
        items[1]->path = home() + QStringLiteral("/Queue/gone.bin");
        items[1]->name = QStringLiteral("gone-%1.bin").arg(limit);
        auto lostUpload = std::make_shared<PathItem>();
        lostUpload->path = home() + QStringLiteral("/Queue/lost.bin");
        lostUpload->name = QStringLiteral("lost.bin");
        lostUpload->localPath = m_globals->downloadFolder().root() + QStringLiteral("/no-such-file.bin");

        QList<int> started;
        int most = 0;
        auto watch = [&](int index) {
            return [&, index] {
                if (!started.contains(index))
                    started << index;
                most = std::max(most, queue.running(*server()));
            };
        };
        std::vector<QCoro::Task<bool>> asked;
        asked.push_back(queue.downloadFileByHttp(items[0], server(), watch(0)));
        asked.push_back(queue.downloadFileByHttp(items[1], server(), watch(1)));
        asked.push_back(uploadOutcome(&queue, {lostUpload}, server(), watch(5)));
        for (int i = 2; i < 5; ++i)
            asked.push_back(queue.downloadFileByHttp(items[i], server(), watch(i)));
        EXPECT_EQ(queue.running(*server()), limit);
        EXPECT_EQ(queue.queued(*server()), 6 - limit);
        // The queued ones show as ongoing, without a progress yet.
        EXPECT_EQ(items[4]->isOngoing, true);
        EXPECT_FALSE(items[4]->progress.has_value());

        QList<bool> outcomes;
        for (auto &task : asked)
            outcomes << blockOn(std::move(task));
        EXPECT_EQ(outcomes, (QList<bool>{true, false, false, true, true, true}));
        for (const int i : {0, 2, 3, 4}) {
            EXPECT_EQ(items[i]->isSucceeded, true) << i;
            EXPECT_TRUE(readFile(*items[i]->localPath) == data) << i;
        }
        EXPECT_EQ(lostUpload->isOngoing, false);
        EXPECT_EQ(queue.running(*server()), 0);
        EXPECT_EQ(queue.queued(*server()), 0);
        EXPECT_LE(most, limit);
        EXPECT_GE(most, 1);
        if (limit == 1) // one at a time: each began after the one before, failures included
            EXPECT_EQ(started, (QList<int>{0, 1, 5, 2, 3, 4}));
        else
            EXPECT_EQ(started.size(), 6);
    }
}
