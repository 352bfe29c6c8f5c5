/*
 * Runs file downloads and uploads as coroutines that share one limited queue per server. A
 * transfer marks its PathItem as ongoing, takes a place from the semaphore that placesOf keeps for
 * the server, and lets PortalFiles move the bytes. Byte counts come back through a ProgressGate,
 * which holds back the finished state; the transfer itself sets that with updateProgress(1, 1)
 * once the answer is good. A failed transfer goes through markFailed instead. Both coroutines keep
 * a QPointer to the service, since it may be destroyed while they are suspended.
 */
#include "services/transfer_service.h"

#include "globals.h"
#include "services/download_folder.h"
#include "services/local_db/server.h"
#include "services/portal/portal_files.h"
#include "services/transfer_records.h"
#include "utilities/async_semaphore.h"
#include "utilities/errors.h"
#include "utilities/logger.h"

#include <QFile>
#include <QPointer>

namespace varnok {

namespace {

// What a transfer's progress reports become: the end is told only once the
// answer is there (bytes sent are not yet a file stored), a transfer that
// starts again is told again from its start, and an unknown total is told once.
struct ProgressGate {
    std::shared_ptr<PathItem> item;
    TransferService::OnProgress onProgress;
    qint64 lastDone = -1;
    bool toldUnknown = false;

    void report(qint64 done, qint64 total)
    {
        if (total >= 0 && done >= total)
            return;
        // A smaller count means the transfer began again. Without the reset an item at 0.60 that
        // restarts at 0.05 would show no change until it passed 0.61, because updateProgress drops
        // reports that gain too little.
        if (done < lastDone)
            item->progress.reset();
        lastDone = done;
        if (total < 0) {
            if (toldUnknown)
                return;
            toldUnknown = true;
        }
        TransferService::updateProgress(done, total, *item, onProgress);
    }
};

ProgressCallback gateOf(const std::shared_ptr<PathItem> &item, const TransferService::OnProgress &onProgress)
{
    // Held by a shared pointer, so copies of the callback go on with the same lastDone and
    // toldUnknown.
    auto gate = std::make_shared<ProgressGate>(ProgressGate{item, onProgress});
    return [gate](qint64 done, qint64 total) { gate->report(done, total); };
}

void markFailed(PathItem &item, const TransferService::OnProgress &onProgress)
{
    item.isOngoing = false;
    item.isSucceeded = false;
    if (onProgress)
        onProgress();
}

// One queue per server, whichever form of the record a page holds.
QString queueKey(const Server &server)
{
    // The mark keeps a local number apart from a supabaseId made of the same digits: id 7 gives
    // #7.
    return server.supabaseId ? *server.supabaseId : QStringLiteral("#") + QString::number(server.id);
}

} // namespace

TransferService::TransferService(DownloadFolder &downloads, TransferRecords &records, int perServer, QObject *parent)
    : QObject(parent), m_downloads(downloads), m_records(records), m_perServer(perServer < 1 ? 1 : perServer)
{
}

TransferService::~TransferService() = default;

AsyncSemaphore &TransferService::placesOf(const Server &server)
{
    // The first use of a server adds an empty entry that is filled just below; later calls find
    // the same semaphore, so its count holds across transfers.
    std::unique_ptr<AsyncSemaphore> &places = m_places[queueKey(server)];
    if (!places)
        places = std::make_unique<AsyncSemaphore>(m_perServer);
    return *places;
}

const AsyncSemaphore *TransferService::findPlaces(const Server &server) const
{
    // Looks up without adding, so asking for counts leaves no queue behind for a server that had
    // no transfer.
    const auto found = m_places.find(queueKey(server));
    return found == m_places.end() ? nullptr : found->second.get();
}

int TransferService::running(const Server &server) const
{
    const AsyncSemaphore *places = findPlaces(server);
    return places ? places->taken() : 0;
}

int TransferService::queued(const Server &server) const
{
    const AsyncSemaphore *places = findPlaces(server);
    return places ? places->waiting() : 0;
}

void TransferService::updateProgress(qint64 done, qint64 total, PathItem &item, const OnProgress &onProgress)
{
    if (done == total) {
        item.progress = 1.0;
        item.isOngoing = false;
        item.isSucceeded = true;
    } else if (total < 0) {
        item.progress.reset(); // indeterminate until the end
    } else {
        const double now = double(done) / double(total);
        // With 0.50 shown, 0.505 is dropped without a redraw and 0.52 is taken. An absent progress
        // lets the first report through.
        if (item.progress && !(now - *item.progress > 0.01))
            return;
        item.progress = now;
    }
    if (onProgress)
        onProgress();
}

QCoro::Task<bool> TransferService::downloadFileByHttp(std::shared_ptr<PathItem> item, std::shared_ptr<Server> server,
                                                      OnProgress onProgress)
{
    QPointer<TransferService> self(this);
    // Taken while the service surely exists: after a suspension nothing may be read through this
    // without asking self.
    TransferRecords &records = m_records;
    const QString remote = item->path.value_or(QString());
    const PortalFiles files(server);
    item->isUpload = false;
    item->isOngoing = true;
    const QUrl url = files.fileUrl(remote);
    const QString local = m_downloads.fileFor(*server, remote, item->name.value_or(remote));
    logger->t(url.toString());
    item->localPath = local;
    item->progress.reset();

    AsyncSemaphore::Place place = co_await placesOf(*server).acquire();
    int status = 0;
    try {
        QCoro::Task<int> downloaded = files.download(remote, local, gateOf(item, onProgress), item->sizeInt);
        status = co_await std::move(downloaded);
    } catch (...) {
        markFailed(*item, onProgress); // the partial file stays for a later try
        throw;
    }
    // Given up before the item is finished and stored, so the next transfer need not wait for
    // that.
    place.release();
    if (status != 200) {
        QFile::remove(local); // not the file: nothing of it is kept
        item->progress.reset();
        logger->e(QStringLiteral("err on downloadFileByHttp: status %1").arg(status));
        markFailed(*item, onProgress);
        co_return false;
    }
    updateProgress(1, 1, *item, onProgress);
    if (!self)
        co_return true;
    records.storeTransfer(server, item);
    co_return true;
}

QCoro::Task<> TransferService::uploadFilesByHttp(PathItemList items, std::shared_ptr<Server> server, OnProgress onProgress)
{
    QPointer<TransferService> self(this);
    m_records.showTransfers(items);
    const PortalFiles files(server);
    for (const auto &item : std::as_const(items)) {
        const QString path = item->path.value_or(QString());
        // /a/b.txt gives /a, while /b.txt gives an empty text.
        QString folder = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (folder.isEmpty())
            folder = QStringLiteral("/"); // a file of the root folder
        item->isUpload = true;
        item->isOngoing = true;
        // Without the service (the window closing) the batch goes on unqueued.
        AsyncSemaphore::Place place;
        // The place belongs to this pass of the loop and is given back at its end, so other
        // transfers can run between two files of a batch.
        if (self)
            place = co_await self->placesOf(*server).acquire();
        try {
            // Thrown inside the try, so an item without a local file is marked failed like a
            // refused upload.
            if (!item->localPath)
                throw ArgumentError(QStringLiteral("nothing to upload for ") + path);
            const QString name = item->name.value_or(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
            QCoro::Task<> sent = files.upload(folder, *item->localPath, name, gateOf(item, onProgress));
            co_await std::move(sent);
        } catch (...) {
            markFailed(*item, onProgress);
            throw;
        }
        updateProgress(1, 1, *item, onProgress);
    }
}

} // namespace varnok
