/*
 * Polls a server's download tasks and turns each accepted answer into the list on show. loadData
 * fetches, apply compares the answer with the previous one to announce finished tasks, and
 * cleanData derives the shown list from the raw answer minus the hidden ids. Row actions go to the
 * server first and then through loadData, so the page changes by the server's answer; deletions
 * also hide their tasks beforehand. Coroutines hold the server pointer and check a QPointer after
 * awaiting, as the page may drop this object meanwhile.
 */
#include "models/downloader_state.h"

#include "durations.h"
#include "globals.h"
#include "services/local_db/server.h"
#include "services/portal/download_task_client.h"
#include "utilities/async.h"
#include "utilities/logger.h"

#include <QPointer>
#include <QStringList>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace varnok {

namespace {

// A link with a password in it is never shown or logged with the password.
QString maskedLink(const QString &link)
{
    // A link without a password, such as a magnet link, is returned untouched. Otherwise u:pw@host
    // becomes u:****@host. The result is for display and logs; the request needs the original
    // link.
    QUrl url(link);
    if (url.password().isEmpty())
        return link;
    registerSecret(url.password());
    url.setPassword(QStringLiteral("****"));
    return url.toString();
}

} // namespace

DownloaderState::DownloaderState(ServerSource selectedServer, QObject *parent)
    : QObject(parent), m_selectedServer(std::move(selectedServer))
{
    m_timer.setInterval(durations.downloadList);
    // The timer keeps ticking while the page is off screen; loadData returns early then, so such
    // ticks send nothing.
    connect(&m_timer, &QTimer::timeout, this, [this] { startDetached(loadData()); });
}

DownloaderState::~DownloaderState() = default;

// Sends no request itself: the first tick comes one interval later.
void DownloaderState::startRefreshing()
{
    m_timer.setInterval(durations.downloadList);
    m_timer.start();
}

void DownloaderState::setOnScreen(bool onScreen)
{
    if (onScreen == m_onScreen)
        return;
    m_onScreen = onScreen;
    if (!onScreen || !m_timer.isActive())
        return;
    // Back on screen: the list is asked now, and the period starts again from here.
    if (!m_sinceAsked.isValid() || m_sinceAsked.elapsed() >= m_timer.interval()) {
        m_timer.start();
        startDetached(loadData());
    }
}

std::optional<DownloadItem> DownloaderState::task(const QString &gid) const
{
    for (const DownloadItem &t : tasks())
        if (t.gid == gid)
            return t;
    return std::nullopt;
}

int DownloaderState::finishedCount() const
{
    // tasks() returns a copy, so it is held in a local: begin and end taken from two calls would
    // belong to different lists.
    const QList<DownloadItem> shown = tasks();
    return int(std::count_if(shown.cbegin(), shown.cend(), [](const DownloadItem &t) { return t.finished(); }));
}

qint64 DownloaderState::totalSpeed() const
{
    qint64 total = 0;
    for (const DownloadItem &t : tasks())
        if (t.running())
            total += t.rateDownload;
    return total;
}

QCoro::Task<> DownloaderState::loadData()
{
    if (!m_onScreen)
        co_return;
    const std::shared_ptr<Server> server = m_selectedServer ? m_selectedServer() : nullptr;
    if (!server)
        co_return;
    QPointer<DownloaderState> self(this);
    // Numbered when sent, not when answered, so the numbers give the order of asking.
    const qint64 number = ++m_lastAsked;
    m_sinceAsked.start();
    try {
        QCoro::Task<QList<DownloadItem>> asked = DownloadTaskClient::list(*server);
        const QList<DownloadItem> tasks = co_await std::move(asked);
        if (!self)
            co_return;
        // If requests 4 and 5 are under way and 5 answers first, m_lastShown is 5 and the late 4
        // is dropped. If 5 fails, m_lastShown stays lower and 4 may still show.
        if (number < m_lastShown) {
            logger->t(QStringLiteral("download list %1 dropped: %2 shows already").arg(number).arg(m_lastShown));
            co_return;
        }
        m_lastShown = number;
        apply(tasks);
    } catch (const std::exception &e) {
        if (self)
            logger->d(QStringLiteral("err on loadData for download page"), e);
    }
}

void DownloaderState::apply(const QList<DownloadItem> &tasks)
{
    // taskFinished goes out before the list changes, so a slot calling task() still finds the
    // earlier entry; the signal's argument carries the finished one.
    announceFinished(tasks);
    m_answer = tasks;
    cleanData();
}

// A task is announced once, on its change from unfinished to finished. If a is unfinished in one
// answer and finished in the next, a is emitted; the answer after that finds it no longer in the
// set. Tasks already finished in the first answer are not announced, nor are hidden ones.
void DownloaderState::announceFinished(const QList<DownloadItem> &tasks)
{
    QSet<QString> unfinished;
    QList<DownloadItem> done;
    for (const DownloadItem &t : tasks) {
        if (m_hidden.contains(t.gid))
            continue;
        if (!t.finished())
            unfinished.insert(t.gid);
        else if (m_unfinished.contains(t.gid))
            done.append(t);
    }
    // Replaced before the signals, and built from this answer alone, so a task absent from it is
    // forgotten.
    m_unfinished = unfinished;
    for (const DownloadItem &t : done)
        emit taskFinished(t);
}

void DownloaderState::cleanData()
{
    // Without this check, hiding a task before the first answer would create an empty list and
    // make hasAnswer() true.
    if (!m_answer)
        return;
    QList<DownloadItem> shown;
    shown.reserve(m_answer->size());
    for (const DownloadItem &t : *m_answer)
        if (!m_hidden.contains(t.gid))
            shown.append(t);
    m_tasks = shown;
    emit tasksChanged();
}

QString DownloaderState::linkFromText(const QString &trimmedText)
{
    // The $ would also match before a final line break, so the text must arrive trimmed.
    static const QRegularExpression infoHash(QStringLiteral("^[0-9a-fA-F]{40}$"));
    if (infoHash.match(trimmedText).hasMatch())
        return QStringLiteral("magnet:?xt=urn:btih:") + trimmedText;
    return trimmedText;
}

QCoro::Task<DownloaderState::Added> DownloaderState::addDownloadTask(QString text)
{
    const QString trimmed = text.trimmed();
    // Blank input gives the outcome nothing, which a caller can tell from a failure.
    if (trimmed.isEmpty())
        co_return Added{};
    const QString link = linkFromText(trimmed);
    const QString shown = maskedLink(link);
    logger->i(QStringLiteral("add download link: ") + shown);
    const std::shared_ptr<Server> server = m_selectedServer ? m_selectedServer() : nullptr;
    if (!server)
        co_return Added{Added::Outcome::failed, shown};
    QPointer<DownloaderState> self(this);
    try {
        QCoro::Task<> sent = DownloadTaskClient::addLink(*server, link);
        co_await std::move(sent);
    } catch (const std::exception &e) {
        logger->d(QStringLiteral("err on addDownloadTask"), e);
        co_return Added{Added::Outcome::failed, shown};
    }
    // The outcome rests on addLink alone: loadData logs its own failure, and added is returned
    // even if this object is gone.
    if (self) {
        QCoro::Task<> reload = self->loadData();
        co_await std::move(reload);
    }
    co_return Added{Added::Outcome::added, shown};
}

// The server and gid are passed by reference and live in this coroutine's frame until the action
// ends. A failed action is followed by the reload too.
QCoro::Task<> DownloaderState::act(Action action, QString gid)
{
    const std::shared_ptr<Server> server = m_selectedServer ? m_selectedServer() : nullptr;
    if (!server)
        co_return;
    QPointer<DownloaderState> self(this);
    try {
        QCoro::Task<> sent = action(*server, gid);
        co_await std::move(sent);
    } catch (const std::exception &e) {
        logger->d(QStringLiteral("err on a download task action"), e);
    }
    if (self) {
        QCoro::Task<> reload = self->loadData();
        co_await std::move(reload);
    }
}

QCoro::Task<> DownloaderState::pauseTask(QString gid)
{
    return act(&DownloadTaskClient::pause, std::move(gid));
}

QCoro::Task<> DownloaderState::startTask(QString gid)
{
    return act(&DownloadTaskClient::start, std::move(gid));
}

QCoro::Task<> DownloaderState::deleteTask(QString gid)
{
    // Hidden before the request is sent, so the row goes at once; the id stays hidden even if the
    // removal fails.
    m_hidden.insert(gid);
    cleanData();
    return act(&DownloadTaskClient::remove, std::move(gid));
}

QCoro::Task<> DownloaderState::deleteAllFinished()
{
    // Collected before hiding, because cleanData takes these tasks out of tasks().
    QStringList gids;
    for (const DownloadItem &t : tasks())
        if (t.finished())
            gids.append(t.gid);
    for (const QString &gid : gids)
        m_hidden.insert(gid);
    cleanData();
    const std::shared_ptr<Server> server = m_selectedServer ? m_selectedServer() : nullptr;
    if (!server || gids.isEmpty())
        co_return;
    QPointer<DownloaderState> self(this);
    // One after another, in list order: the server takes them in turn.
    for (const QString &gid : gids) {
        // Caught for each task, so one failed removal does not stop the rest. The list is asked
        // once, after the last.
        try {
            QCoro::Task<> sent = DownloadTaskClient::remove(*server, gid);
            co_await std::move(sent);
        } catch (const std::exception &e) {
            logger->d(QStringLiteral("err on remove of a download task"), e);
        }
        if (!self)
            co_return;
    }
    QCoro::Task<> reload = self->loadData();
    co_await std::move(reload);
}

} // namespace varnok
