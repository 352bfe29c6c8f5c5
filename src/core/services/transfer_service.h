#pragma once

#include "services/local_db/path_item.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>

namespace varnok {

class AsyncSemaphore;
class DownloadFolder;
class Server;
class TransferRecords;

// The two transfers that stream file bodies, downloads into the client's
// download folder and uploads from local files, and their queue: at most
// `perServer` of them run at once against one server, the others wait their
// turn in the order they were asked for. A transfer that fails gives its
// place to the next one at once.
//
// A transfer writes `progress`, `isOngoing` and `isSucceeded` into the very
// PathItem a page shows and calls its onProgress callback, at most about a
// hundred times per transfer; a queued item shows as ongoing without a
// progress. Records are left to TransferRecords (the file holder).
// Everything runs on the UI thread.
class TransferService : public QObject {
    Q_OBJECT
public:
    // A page's redraw; called on the UI thread while a transfer runs.
    using OnProgress = std::function<void()>;
    static constexpr int defaultPerServer = 2;

    TransferService(DownloadFolder &downloads, TransferRecords &records, int perServer = defaultPerServer, QObject *parent = nullptr);
    ~TransferService() override;

    int perServer() const { return m_perServer; }
    // Transfers of the server running now, and waiting for a place.
    int running(const Server &server) const;
    int queued(const Server &server) const;

    // Downloads the item's file from the server into the client's download
    // folder (the item's localPath), streaming to disk, resuming after a
    // broken connection. Completes with true once the whole file is there:
    // the item is then finished and stored (TransferRecords). Completes with
    // false for an answer that is not the file (its partial file removed, the
    // item no longer ongoing); a failure after the last attempt is thrown
    // (the item no longer ongoing, the partial file kept), as is a body that
    // passed the item's listed size or the free space (its file removed).
    QCoro::Task<bool> downloadFileByHttp(std::shared_ptr<PathItem> item, std::shared_ptr<Server> server, OnProgress onProgress);
    // Shows the items with the records (replacing records of the same
    // paths) and sends them one after another into the folder of their path,
    // each read from its localPath while it is sent; each takes a place in
    // the server's queue for its turn, so a batch holds one place at a time.
    // Completes when all are sent; the first that fails (unreadable file,
    // refused answer, attempts used up) is marked failed and its error
    // thrown, and the rest of the batch wait. The items are not stored here:
    // the page stored them when it began.
    QCoro::Task<> uploadFilesByHttp(PathItemList items, std::shared_ptr<Server> server, OnProgress onProgress);

    // Progress bookkeeping of both transfers. done == total: the item is
    // finished (progress 1, not ongoing, succeeded). An unknown total (-1):
    // progress becomes absent, shown as indeterminate. Otherwise the progress
    // is done / total, told only for the first report and for gains of more
    // than one percentage point.
    static void updateProgress(qint64 done, qint64 total, PathItem &item, const OnProgress &onProgress);

private:
    AsyncSemaphore &placesOf(const Server &server);
    const AsyncSemaphore *findPlaces(const Server &server) const;

    DownloadFolder &m_downloads;
    TransferRecords &m_records;
    const int m_perServer;
    std::map<QString, std::unique_ptr<AsyncSemaphore>> m_places;
};

} // namespace varnok
