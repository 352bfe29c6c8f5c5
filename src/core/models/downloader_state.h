#pragma once

#include "services/portal/download_item.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

namespace varnok {

class Server;

// The state of the download tasks page for one selected server: the task
// list (none before the first answer), the hidden tasks, and the refresh that
// asks the server's portal every two seconds while the page is on screen.
// The page makes a new one whenever another server is selected; its timer and
// requests end with it.
//
// Refreshes may overlap (a tick, an action's own refresh): every list request
// is numbered, and an answer older than the one shown is dropped, so a slow
// stale answer never replaces a newer list.
class DownloaderState : public QObject {
    Q_OBJECT
public:
    // The selected server, taken again at every refresh (its address and
    // token may change while the page lives).
    using ServerSource = std::function<std::shared_ptr<Server>()>;
    explicit DownloaderState(ServerSource selectedServer, QObject *parent = nullptr);
    ~DownloaderState() override;

    // The page's start: the refresh timer runs from here on.
    void startRefreshing();
    bool isOnScreen() const { return m_onScreen; }
    // Coming on screen asks at once (unless a list was asked within the last
    // period) and restarts the period; going off stops the asking.
    void setOnScreen(bool onScreen);

    bool hasAnswer() const { return m_tasks.has_value(); }
    // The shown tasks, without the hidden ones; empty before the first answer.
    QList<DownloadItem> tasks() const { return m_tasks.value_or(QList<DownloadItem>{}); }
    std::optional<DownloadItem> task(const QString &gid) const;
    int finishedCount() const;
    // Bytes per second of every running task.
    qint64 totalSpeed() const;
    bool isHidden(const QString &gid) const { return m_hidden.contains(gid); }
    // List requests sent so far.
    qint64 listRequests() const { return m_lastAsked; }

    // Asks the list (only while on screen and a server is selected); a failure
    // is logged and the shown list stays.
    QCoro::Task<> loadData();
    // Takes the hidden tasks out of the shown list.
    void cleanData();

    struct Added {
        enum class Outcome { nothing, added, failed };
        Outcome outcome = Outcome::nothing;
        QString link; // as sent, its password masked
    };
    // The add dialog's text: trimmed, an info-hash made a magnet link, sent.
    QCoro::Task<Added> addDownloadTask(QString text);
    // Row actions. A failed request is not reported: the next list shows the truth.
    QCoro::Task<> pauseTask(QString gid);
    QCoro::Task<> startTask(QString gid);
    // The task leaves the list at once and never comes back in this state.
    QCoro::Task<> deleteTask(QString gid);
    // Every finished task hidden at once, then removed one after another.
    QCoro::Task<> deleteAllFinished();

    // A text of exactly 40 hexadecimal characters (a BitTorrent info-hash)
    // becomes a magnet link; any other text is sent as it is.
    static QString linkFromText(const QString &trimmedText);

signals:
    void tasksChanged();
    // A task seen unfinished before is finished in this answer.
    void taskFinished(const varnok::DownloadItem &task);

private:
    using Action = QCoro::Task<> (*)(const Server &, const QString &);
    // Sends the action, then asks the list again.
    QCoro::Task<> act(Action action, QString gid);
    void apply(const QList<DownloadItem> &tasks);
    void announceFinished(const QList<DownloadItem> &tasks);

    ServerSource m_selectedServer;
    std::optional<QList<DownloadItem>> m_answer; // the last answer as it came
    std::optional<QList<DownloadItem>> m_tasks;  // the answer without hidden tasks
    QSet<QString> m_hidden;
    QSet<QString> m_unfinished;
    bool m_onScreen = false;
    QTimer m_timer;
    QElapsedTimer m_sinceAsked;
    qint64 m_lastAsked = 0; // number of the newest list request
    qint64 m_lastShown = 0; // number of the request whose answer shows
};

} // namespace varnok
