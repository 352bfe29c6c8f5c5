/*
 * Starts the platform's opener as a detached process and reports the outcome as a value, and finds
 * the downloads folder.
 */
#include "platform/file_opener.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace varnok {

QCoro::Task<OpenOutcome> FileOpener::open(QString localPath)
{
    // Checked first, because the opener would start just as well for a missing file and the result
    // would read as done.
    if (!QFileInfo::exists(localPath))
        co_return OpenOutcome{false, QStringLiteral("fileNotFound"), QStringLiteral("the file does not exist: ") + localPath};
#ifdef Q_OS_WIN
    const bool started = QProcess::startDetached(QStringLiteral("explorer"), {QDir::toNativeSeparators(localPath)});
#else
    const bool started = QProcess::startDetached(QStringLiteral("xdg-open"), {localPath});
#endif
    // Tells only whether the opener itself started; what it does with the file later is not seen
    // here.
    if (!started)
        co_return OpenOutcome{false, QStringLiteral("noAppToOpen"), QStringLiteral("no application opens ") + localPath};
    co_return OpenOutcome{true, QStringLiteral("done"), QStringLiteral("done")};
}

QString FileOpener::downloadsFolder() const
{
    // Qt returns an empty string when it cannot determine the location.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        folder = QDir::homePath() + QStringLiteral("/Downloads");
    return folder;
}

} // namespace varnok
