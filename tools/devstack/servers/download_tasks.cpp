/*
 * Simulates a download service: nothing is fetched, and progress is worked out from elapsed time.
 * The constructor loads m_tasks from a JSON state file. add() turns a link into a waiting task,
 * promoteWaiting() makes it active when a slot is free, and tick() moves active tasks on to
 * complete or error. Methods that free a slot call promoteWaiting() afterwards, so the next task
 * starts at once. Time counts only between setRunning(true) and setRunning(false). Commands save
 * at once, while ticks go through changed(), which limits how often the file is written.
 */
#include "download_tasks.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QUrlQuery>

namespace devstack {

namespace {
const QString active = QStringLiteral("active");
const QString waiting = QStringLiteral("waiting");
const QString paused = QStringLiteral("paused");
const QString errorStatus = QStringLiteral("error");
const QString complete = QStringLiteral("complete");

// A size that looks like a real download and stays the same for one link.
qint64 plausibleSize(const QString &link, bool torrent)
{
    // The seed comes from the link's hash, so a link added twice gives two tasks of the same size.
    const QByteArray hash = QCryptographicHash::hash(link.toUtf8(), QCryptographicHash::Sha256);
    quint32 seed = 0;
    memcpy(&seed, hash.constData(), sizeof seed);
    const qint64 mib = 1024 * 1024;
    const qint64 low = torrent ? 120 * mib : 8 * mib;
    const qint64 span = torrent ? 900 * mib : 250 * mib;
    // Steps of 4096 bytes above the lower bound, plus 1234. A plain link has 64000 steps: seed
    // 64001 leaves 1, so the size is 8388608 + 4096 + 1234 = 8393938 bytes.
    return low + qint64(seed % quint32(span / 4096)) * 4096 + 1234;
}

QString newGid()
{
    // 48 random bits give up to 12 hex digits, padded to 16, so a gid always starts with four
    // zeros.
    return QString::number(QRandomGenerator::global()->generate64() & 0xffffffffffffULL, 16).rightJustified(16, QLatin1Char('0'));
}
} // namespace

QJsonObject DownloadTask::toPortalJson() const
{
    QJsonObject o{{QStringLiteral("gid"), gid},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("size"), size},
                  {QStringLiteral("down_bytes"), downBytes},
                  {QStringLiteral("status"), status},
                  {QStringLiteral("is_torrent"), isTorrent},
                  {QStringLiteral("rate_download"), rate},
                  {QStringLiteral("progress"), size > 0 ? double(downBytes) * 100.0 / double(size) : 0.0}};
    // The ETA is in seconds and needs a moving task: 750 bytes left at 50 bytes per second gives
    // 15. A seeding torrent has nothing left, so it gets null.
    if (status == active && size > 0 && rate > 0 && downBytes < size)
        o.insert(QStringLiteral("eta"), double(size - downBytes) / double(rate));
    else
        o.insert(QStringLiteral("eta"), QJsonValue::Null);
    return o;
}

QJsonObject DownloadTask::toStateJson() const
{
    // The rate is left out, as it holds only for the moment. A key added here must be read in
    // fromStateJson() too, or the field falls back to its default after a restart.
    return QJsonObject{{QStringLiteral("gid"), gid},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("link"), link},
                       {QStringLiteral("is_torrent"), isTorrent},
                       {QStringLiteral("size"), size},
                       {QStringLiteral("down_bytes"), downBytes},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("target_size"), targetSize},
                       {QStringLiteral("metadata_left_ms"), metadataLeftMs},
                       {QStringLiteral("seed_left_ms"), seedLeftMs},
                       {QStringLiteral("fail_at"), failAt},
                       {QStringLiteral("no_peers"), noPeers},
                       {QStringLiteral("error_message"), errorMessage},
                       {QStringLiteral("added_at_ms"), addedAtMs}};
}

DownloadTask DownloadTask::fromStateJson(const QJsonObject &o)
{
    DownloadTask t;
    t.gid = o.value(QStringLiteral("gid")).toString();
    t.name = o.value(QStringLiteral("name")).toString();
    t.link = o.value(QStringLiteral("link")).toString();
    t.isTorrent = o.value(QStringLiteral("is_torrent")).toBool();
    t.size = o.value(QStringLiteral("size")).toInteger();
    t.downBytes = o.value(QStringLiteral("down_bytes")).toInteger();
    t.status = o.value(QStringLiteral("status")).toString();
    t.targetSize = o.value(QStringLiteral("target_size")).toInteger();
    t.metadataLeftMs = o.value(QStringLiteral("metadata_left_ms")).toInteger();
    t.seedLeftMs = o.value(QStringLiteral("seed_left_ms")).toInteger();
    // The default must be negative: 0 counts as a break point, and tick() would fail the task on
    // its first progress.
    t.failAt = o.value(QStringLiteral("fail_at")).toDouble(-1);
    t.noPeers = o.value(QStringLiteral("no_peers")).toBool();
    t.errorMessage = o.value(QStringLiteral("error_message")).toString();
    t.addedAtMs = o.value(QStringLiteral("added_at_ms")).toInteger();
    return t;
}

DownloadTasks::DownloadTasks(QString stateFile, DownloadSimulation simulation, QObject *parent)
    : QObject(parent), m_stateFile(std::move(stateFile)), m_sim(simulation)
{
    QFile file(m_stateFile);
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonArray tasks = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("tasks")).toArray();
        for (const QJsonValue &v : tasks) {
            DownloadTask t = DownloadTask::fromStateJson(v.toObject());
            // Commands look tasks up by gid, so an entry without one could not be addressed.
            if (!t.gid.isEmpty())
                m_tasks.append(t);
        }
    }
    m_timer.setInterval(m_sim.tickMs);
    connect(&m_timer, &QTimer::timeout, this, &DownloadTasks::tick);
}

DownloadTasks::~DownloadTasks()
{
    if (m_dirty)
        save();
}

void DownloadTasks::setRunning(bool running)
{
    // Asking for the present state does nothing, so a second start does not reset the clock and
    // lose the time since the last tick.
    if (running == m_timer.isActive())
        return;
    if (running) {
        // Restarting the clock keeps the time the service stood still out of the next tick.
        m_clock.start();
        m_timer.start();
    } else {
        tick(); // count the time up to now
        m_timer.stop();
        // Must follow tick(), which sets fresh rates.
        for (auto &t : m_tasks)
            t.rate = 0;
        save();
    }
}

QJsonArray DownloadTasks::toPortalJson() const
{
    QJsonArray out;
    for (const auto &t : m_tasks)
        out.append(t.toPortalJson());
    return out;
}

DownloadTask *DownloadTasks::find(const QString &gid)
{
    // The pointer goes into m_tasks, so use it only until a task is added or removed.
    for (auto &t : m_tasks)
        if (t.gid == gid)
            return &t;
    return nullptr;
}

std::optional<QString> DownloadTasks::add(const QString &rawLink, QString *error)
{
    const QString link = rawLink.trimmed();
    DownloadTask t;
    t.link = link;
    static const QRegularExpression bareHash(QStringLiteral("^[0-9a-fA-F]{40}$"));
    static const QRegularExpression btih(QStringLiteral("^urn:btih:([0-9a-fA-F]{40}|[A-Za-z2-7]{32})$"));
    QString infoHash;
    if (bareHash.match(link).hasMatch()) {
        // Lower case makes the size, which is drawn from the link, independent of how the bare
        // hash was typed.
        infoHash = link.toLower();
        t.link = QStringLiteral("magnet:?xt=urn:btih:") + infoHash;
    } else if (link.startsWith(QLatin1String("magnet:?"), Qt::CaseInsensitive)) {
        const QUrlQuery query(link.mid(8));
        for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded)) {
            if (key == QLatin1String("xt")) {
                // An xt of another form is passed over, and a later valid one replaces an earlier
                // one. The link is refused only if none matched.
                const auto m = btih.match(value);
                if (m.hasMatch())
                    infoHash = m.captured(1).toLower();
            } else if (key == QLatin1String("dn")) {
                t.name = value;
            }
        }
        if (infoHash.isEmpty()) {
            *error = QStringLiteral("a magnet link needs xt=urn:btih:<info-hash>");
            return std::nullopt;
        }
    }
    if (!infoHash.isEmpty()) {
        t.isTorrent = true;
        if (t.name.isEmpty())
            t.name = infoHash;
        t.metadataLeftMs = m_sim.metadataMs;
        // A hash starting with 0000 selects a torrent without peers: tick() never gives it a size,
        // so once active it stays at 0 bytes and holds its slot.
        t.noPeers = infoHash.startsWith(QLatin1String("0000"));
    } else {
        const QUrl url(link, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty()
            || !(scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp"))) {
            *error = QStringLiteral("not a supported link (http, https, ftp, magnet or an info-hash)");
            return std::nullopt;
        }
        t.name = url.fileName(QUrl::FullyDecoded);
        if (t.name.isEmpty())
            t.name = url.host();
        if (t.name.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive)) {
            t.isTorrent = true;
            t.name.chop(8);
            t.metadataLeftMs = m_sim.metadataMs;
        }
        // Links that say they are broken break part of the way.
        if (link.contains(QLatin1String("fail"), Qt::CaseInsensitive) || link.contains(QLatin1String("broken"), Qt::CaseInsensitive))
            t.failAt = 0.3;
    }
    t.gid = newGid();
    // The size field stays 0 until tick() copies this value into it.
    t.targetSize = plausibleSize(t.link, t.isTorrent);
    t.status = waiting;
    t.addedAtMs = QDateTime::currentMSecsSinceEpoch();
    m_tasks.append(t);
    // The task must be in the list by now, as promoteWaiting() walks m_tasks. With a free slot it
    // is active before add() returns.
    promoteWaiting();
    changed();
    save();
    return t.gid;
}

bool DownloadTasks::start(const QString &gid)
{
    DownloadTask *t = find(gid);
    if (!t)
        return false;
    // Tasks in other states are left alone and still answer true. The bytes counted so far stay,
    // so the task resumes where it stopped.
    if (t->status == paused || t->status == errorStatus) {
        // Waiting rather than active, so that promoteWaiting() can hold the task back when
        // maxActive is reached.
        t->status = waiting;
        t->failAt = -1; // a retried link goes through
        t->errorMessage.clear();
        promoteWaiting();
        save();
    }
    return true;
}

bool DownloadTasks::pause(const QString &gid)
{
    DownloadTask *t = find(gid);
    if (!t)
        return false;
    if (t->status == active || t->status == waiting) {
        t->status = paused;
        t->rate = 0;
        promoteWaiting();
        save();
    }
    return true;
}

bool DownloadTasks::remove(const QString &gid)
{
    for (int i = 0; i < m_tasks.size(); ++i) {
        if (m_tasks[i].gid == gid) {
            // The list shifts here, so the loop must end with this match.
            m_tasks.removeAt(i);
            promoteWaiting();
            save();
            return true;
        }
    }
    return false;
}

bool DownloadTasks::fail(const QString &gid, const QString &message)
{
    DownloadTask *t = find(gid);
    if (!t)
        return false;
    // Applies in any state, even complete. The byte count stays, and start() can take the task up
    // again.
    t->status = errorStatus;
    t->rate = 0;
    t->errorMessage = message;
    promoteWaiting();
    save();
    return true;
}

bool DownloadTasks::finish(const QString &gid)
{
    DownloadTask *t = find(gid);
    if (!t)
        return false;
    // The size is set as well, since it may still be 0. A torrent finished this way does not seed,
    // because tick() passes over tasks that are not active.
    t->size = t->targetSize;
    t->downBytes = t->targetSize;
    t->status = complete;
    t->rate = 0;
    promoteWaiting();
    changed();
    save();
    return true;
}

void DownloadTasks::promoteWaiting()
{
    // Seeding torrents are active but use no slot. With maxActive 2, one download, one seeding
    // torrent and two waiting tasks, running is 1, so the first waiting task starts and the second
    // stays.
    int running = 0;
    for (const auto &t : m_tasks)
        if (t.status == active && !t.seeding())
            ++running;
    // List order is queue order, so the task added first goes first. Active tasks are not demoted
    // here, even above the limit.
    for (auto &t : m_tasks) {
        if (running >= m_sim.maxActive)
            break;
        if (t.status == waiting) {
            t.status = active;
            ++running;
        }
    }
}

void DownloadTasks::tick()
{
    // The clock is invalid until the first setRunning(true).
    if (!m_clock.isValid())
        return;
    // Long stalls (a stopped process, a debugger) do not make a jump.
    const qint64 dt = std::min<qint64>(m_clock.restart(), 5000);
    auto *random = QRandomGenerator::global();
    bool finishedSome = false;
    for (auto &t : m_tasks) {
        if (t.status != active)
            continue;
        // Must come before the download steps: a seeding torrent is active with its bytes
        // complete, so it would reach the end again on each tick and get a fresh seed time.
        if (t.seeding()) {
            t.rate = 0;
            t.seedLeftMs -= dt;
            if (t.seedLeftMs <= 0) {
                t.status = complete;
                finishedSome = true;
            }
            continue;
        }
        if (t.size == 0) {
            // Waiting for the size: torrent metadata, or the first answer of a link.
            t.rate = 0;
            if (t.noPeers)
                continue;
            // A plain link starts with 0 left, so it gets its size on its first active tick. The
            // task then goes on below and receives bytes for the same dt.
            t.metadataLeftMs -= dt;
            if (t.metadataLeftMs > 0)
                continue;
            t.size = t.targetSize;
        }
        const double jitter = 0.7 + 0.6 * random->generateDouble();
        t.rate = qint64(double(m_sim.bytesPerSecond) * jitter);
        // At 1000000 bytes per second and a dt of 500 ms this adds 500000 bytes; the cap keeps the
        // last step within the size.
        t.downBytes = std::min(t.size, t.downBytes + t.rate * dt / 1000);
        // Tested before completion, so a step that crosses both the break point and the end still
        // fails. The bytes can lie a little past the fraction, as the test follows the step.
        if (t.failAt >= 0 && double(t.downBytes) >= t.failAt * double(t.size)) {
            t.status = errorStatus;
            t.rate = 0;
            t.errorMessage = QStringLiteral("connection reset by peer");
            finishedSome = true;
        } else if (t.downBytes >= t.size) {
            t.rate = 0;
            if (t.isTorrent) {
                t.seedLeftMs = m_sim.seedMs; // stays active while it seeds
            } else {
                t.status = complete;
            }
            finishedSome = true;
        }
    }
    // Done after the loop, so a task promoted now gets no share of the time just counted.
    if (finishedSome)
        promoteWaiting();
    changed();
}

void DownloadTasks::changed()
{
    m_dirty = true;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Within 2000 ms of the last save the change only stays marked as dirty, for a later save or
    // the destructor to write.
    if (now - m_lastSaveMs >= 2000)
        save();
}

void DownloadTasks::save()
{
    QJsonArray tasks;
    for (const auto &t : m_tasks)
        tasks.append(t.toStateJson());
    // QSaveFile replaces the old file only on commit(), so an interrupted write leaves the
    // previous state in place.
    QSaveFile file(m_stateFile);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(QJsonObject{{QStringLiteral("tasks"), tasks}}).toJson());
        file.commit();
    }
    m_dirty = false;
    m_lastSaveMs = QDateTime::currentMSecsSinceEpoch();
}

void DownloadTasks::seedDemoTasks()
{
    if (!m_tasks.isEmpty())
        return;
    struct Seed {
        const char *link;
        const char *status;
        double done; // fraction downloaded
    };
    const Seed seeds[] = {
        {"http://127.0.0.1:9/mirror/images/debian-12.5.0-amd64-netinst.iso", "complete", 1.0},
        {"http://127.0.0.1:9/downloads/media/holiday-2023-highlights.mp4", "active", 0.35},
        {"ftp://127.0.0.1:9/ftp/pub/archive/family-photos-2019.zip", "paused", 0.62},
        {"http://127.0.0.1:9/cdn/broken/sample-dataset.tar.gz", "error", 0.30},
        {"magnet:?xt=urn:btih:c9e15763f722f23e98a29decdfae341b98d53056&dn=Big%20Buck%20Bunny%201080p", "active", 1.0},
        {"magnet:?xt=urn:btih:08ada5a7a6183aae1e09d831df6748d566095a10&dn=Sintel%20(2010)", "active", 0.12},
    };
    for (const Seed &seed : seeds) {
        QString error;
        // add() supplies the gid, name and target size; the rest is overwritten below. The task is
        // looked up anew for each seed, because an append may move the list.
        const auto gid = add(QString::fromLatin1(seed.link), &error);
        DownloadTask *t = gid ? find(*gid) : nullptr;
        if (!t)
            continue;
        t->size = t->targetSize;
        t->metadataLeftMs = 0;
        t->downBytes = qint64(double(t->size) * seed.done);
        // Replaces the status that promoteWaiting() chose inside add(), so the demo states do not
        // depend on maxActive.
        t->status = QString::fromLatin1(seed.status);
        if (t->status == errorStatus)
            t->errorMessage = QStringLiteral("connection reset by peer");
        if (t->seeding())
            t->seedLeftMs = 3600 * 1000; // the demo keeps one torrent seeding for an hour
    }
    promoteWaiting();
    save();
}

} // namespace devstack
