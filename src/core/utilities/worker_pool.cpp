#include "utilities/worker_pool.h"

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
    // Never destroyed: a job still waiting on a socket at exit must not hold the exit up.
    static QThreadPool *const pool = makeWorkerPool();
    return pool;
}

void keepGlobalPoolForPainting()
{
    QThreadPool::globalInstance()->setMaxThreadCount(1);
}

} // namespace varnok
