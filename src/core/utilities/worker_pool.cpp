#include "utilities/worker_pool.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace varnok {

namespace {
QThreadPool *makeWorkerPool()
{
    auto *pool = new QThreadPool;
    pool->setObjectName(QStringLiteral("varnok workers"));
    // Work here mostly waits (disks, sockets): more threads than cores.
    pool->setMaxThreadCount(std::max(4, QThread::idealThreadCount()));
    return pool;
}
} // namespace

QThreadPool *workerPool()
{
    static QThreadPool *const pool = makeWorkerPool();
    // Its work ends before the application does, as that of Qt's own pool: a
    // picture still being read must not outlive what it reads with.
    static QPointer<QCoreApplication> waitedBy;
    if (QCoreApplication *app = QCoreApplication::instance(); app && waitedBy != app) {
        waitedBy = app;
        qAddPostRoutine([] { pool->waitForDone(); });
    }
    return pool;
}

void keepGlobalPoolForPainting()
{
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

} // namespace varnok
