#pragma once

#include "home_server_config.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTimer>

#include <optional>

namespace devstack {

// One download as the server's download service keeps it.
struct DownloadTask {
    QString gid;
    QString name;
    QString link;
    bool isTorrent = false;
    qint64 size = 0;      // 0 while unknown
    qint64 downBytes = 0;
    QString status;       // active, waiting, paused, error, complete
    qint64 rate = 0;      // bytes per second now
    qint64 targetSize = 0;  // what the size will turn out to be
    qint64 metadataLeftMs = 0;
    qint64 seedLeftMs = 0;
    double failAt = -1;   // fraction where it breaks; -1 never
    bool noPeers = false; // a magnet that never finds its metadata
    QString errorMessage;
    qint64 addedAtMs = 0;

    bool seeding() const { return isTorrent && size > 0 && downBytes >= size; }
    QJsonObject toPortalJson() const;
    QJsonObject toStateJson() const;
    static DownloadTask fromStateJson(const QJsonObject &o);
};

// The simulated download service: tasks progress in real time while the
// server runs and are kept in a JSON file, so they survive restarts.
class DownloadTasks : public QObject {
    Q_OBJECT
public:
    DownloadTasks(QString stateFile, DownloadSimulation simulation, QObject *parent = nullptr);
    ~DownloadTasks() override;

    QJsonArray toPortalJson() const;
    const QList<DownloadTask> &tasks() const { return m_tasks; }

    // The gid of the new task, or none with `error` set.
    std::optional<QString> add(const QString &link, QString *error);
    // False when there is no such task.
    bool start(const QString &gid);
    bool pause(const QString &gid);
    bool remove(const QString &gid);
    bool fail(const QString &gid, const QString &message);
    // Done at once, as if the whole file had come (a list with finished tasks).
    bool finish(const QString &gid);

    // The service runs only while the server does.
    void setRunning(bool running);
    void seedDemoTasks();
    void save();

private:
    void tick();
    void promoteWaiting();
    DownloadTask *find(const QString &gid);
    void changed();

    QString m_stateFile;
    DownloadSimulation m_sim;
    QList<DownloadTask> m_tasks;
    QTimer m_timer;
    QElapsedTimer m_clock;
    bool m_dirty = false;
    qint64 m_lastSaveMs = 0;
};

} // namespace devstack
