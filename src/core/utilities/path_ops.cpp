/*
 * Moves files without blocking the event loop and makes folders for their owner alone. moveFile
 * tries a rename first and, if that fails for whatever reason, awaits a copy and delete on the
 * worker pool.
 */
#include "utilities/path_ops.h"

#include "utilities/errors.h"
#include "utilities/worker_pool.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>

namespace varnok {

namespace {
namespace fs = std::filesystem;

fs::path toPath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

// Copy then delete, on a worker thread; answers an error text or "".
QFuture<QString> copyThenDelete(const QString &source, const QString &destination)
{
    return QtConcurrent::run(workerPool(), [source, destination]() -> QString {
        std::error_code ec;
        fs::copy_file(toPath(source), toPath(destination), fs::copy_options::overwrite_existing, ec);
        if (ec)
            return QString::fromStdString(ec.message());
        // Reached only after a complete copy, so a failed copy never costs the source. If the
        // removal fails, both files exist and the move is reported as failed.
        fs::remove(toPath(source), ec);
        return ec ? QString::fromStdString(ec.message()) : QString();
    });
}

bool renameFile(const QString &source, const QString &destination)
{
    std::error_code ec;
    fs::rename(toPath(source), toPath(destination), ec);
    return !ec;
}

bool exists(const QString &path)
{
    std::error_code ec;
    // Looks at the link itself, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(toPath(path), ec));
}
} // namespace

// The parameters are taken by value because the coroutine may outlive the caller's strings.
QCoro::Task<QString> moveFile(QString source, QString destination)
{
    if (!exists(source))
        throw ArgumentError(QStringLiteral("no file to move: %1").arg(source));
    if (renameFile(source, destination))
        co_return destination;
    // Copying may take a while; keep it off the event loop.
    QFuture<QString> copy = copyThenDelete(source, destination);
    const QString failure = co_await copy;
    if (!failure.isEmpty())
        throw VarnokError(QStringLiteral("cannot move %1 to %2: %3").arg(source, destination, failure));
    co_return destination;
}

bool makeOwnerOnlyFolder(const QString &path)
{
    // mkpath also succeeds for an existing folder, whose permissions are then narrowed too.
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace varnok
