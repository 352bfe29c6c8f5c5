/*
 * Makes a video file by running a shell script in a child process and reports the outcome by
 * signal. `ensure` reuses a file that is already there, otherwise it copies the script out of the
 * resources next to the target and starts it; the finished handler then cleans up and emits the
 * result.
 */
#include "demo_video.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

// The script lives in this static library's resources, which need a nudge to
// be linked in; the nudge names a global function, so it stays outside.
static void initResources()
{
    Q_INIT_RESOURCE(servers);
}

namespace devstack {

DemoVideo::DemoVideo(QString path, QObject *parent) : QObject(parent), m_path(std::move(path))
{
    initResources();
}

DemoVideo::~DemoVideo()
{
    // The wait can run the finished handler, which clears m_process, so the pointer must not be
    // used after it.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(2000);
    }
}

bool DemoVideo::isReady() const
{
    // size() is 0 for a missing file too.
    return QFileInfo(m_path).size() > 0;
}

void DemoVideo::ensure()
{
    if (isReady()) {
        // Deferred to the event loop, so a caller may connect after calling ensure().
        QTimer::singleShot(0, this, [this] { emit ready(m_path); });
        return;
    }
    if (m_process)
        return;
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        const QString reason = QStringLiteral("ffmpeg not found: the simulated servers have no demo video");
        QTimer::singleShot(0, this, [this, reason] { emit unavailable(reason); });
        return;
    }
    QDir().mkpath(QFileInfo(m_path).path());
    const QString script = m_path + QStringLiteral(".sh");
    // QFile::copy never overwrites, so a leftover script would make it fail.
    QFile::remove(script);
    if (!QFile::copy(QStringLiteral(":/devstack/servers/scripts/make_demo_video.sh"), script)) {
        QTimer::singleShot(0, this, [this] { emit unavailable(QStringLiteral("cannot write the video script")); });
        return;
    }
    m_process = new QProcess(this);
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(m_process, &QProcess::finished, this, [this, script](int code, QProcess::ExitStatus status) {
        QFile::remove(script);
        // Not a plain delete: the process is still emitting this signal.
        m_process->deleteLater();
        m_process = nullptr;
        if (status == QProcess::NormalExit && code == 0 && isReady())
            emit ready(m_path);
        else
            emit unavailable(QStringLiteral("ffmpeg could not make the demo video (exit code %1)").arg(code));
    });
    m_process->start(QStringLiteral("/bin/sh"), {script, m_path});
}

} // namespace devstack
