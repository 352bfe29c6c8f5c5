#include "utilities/path_ops.h"

#include "utilities/errors.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <filesystem>

QCoro::Task<QString> moveFile(QString source, QString destination)
{
    namespace fs = std::filesystem;
    const fs::path from = QFile::encodeName(source).toStdString();
    const fs::path to = QFile::encodeName(destination).toStdString();
    if (!fs::exists(fs::symlink_status(from)))
        throw ArgumentError(QStringLiteral("no file to move: %1").arg(source));
    std::error_code renameError;
    fs::rename(from, to, renameError);
    if (!renameError)
        co_return destination;
    // Copying may take a while; keep it off the event loop.
    const QString failure = co_await QtConcurrent::run([from, to]() -> QString {
        std::error_code ec;
        fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return QString::fromStdString(ec.message());
        fs::remove(from, ec);
        if (ec)
            return QString::fromStdString(ec.message());
        return QString();
    });
    if (!failure.isEmpty())
        throw VarnokError(QStringLiteral("cannot move %1 to %2: %3").arg(source, destination, failure));
    co_return destination;
}
