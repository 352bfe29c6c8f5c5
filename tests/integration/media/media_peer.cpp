/*
 * Runs a HomeServer on loopback with a demo video in its content, for tests that stream or fetch
 * media over HTTP. start() first obtains the video, which is made under a file lock and shared by
 * the suites of one build directory, then configures and starts the server. The token, URL and
 * counting methods use the server that start() creates, so it must have succeeded before they are
 * called.
 */
#include "media_peer.h"

#include "demo_video.h"
#include "fixtures/test_support.h"

#include <QDir>
#include <QLockFile>
#include "fixtures/test_namespaces.h"

MediaPeer::MediaPeer() = default;
MediaPeer::~MediaPeer() = default;

QString MediaPeer::demoVideoFile(QString *error)
{
    const QString path = QDir(buildDir()).filePath(QStringLiteral("test-media/demo-video.mkv"));
    QDir().mkpath(QFileInfo(path).path());
    // Suites run side by side: one makes it, the others wait.
    QLockFile lock(path + QStringLiteral(".lock"));
    // Zero turns off expiry by age. With Qt's default of 30 seconds, a waiting suite could take
    // over the lock while the video is still being made.
    lock.setStaleLockTime(0);
    // The wait of 180 s is longer than the 170 s allowed for making the video below, so a waiting
    // suite outlasts one full attempt by another.
    if (!lock.tryLock(180'000)) {
        if (error)
            *error = QStringLiteral("the demo video lock is held");
        return {};
    }
    DemoVideo video(path);
    bool done = false;
    QString reason;
    // Connected before ensure(), so a signal emitted during that call is not missed.
    QObject::connect(&video, &DemoVideo::ready, [&] { done = true; });
    QObject::connect(&video, &DemoVideo::unavailable, [&](const QString &why) {
        reason = why;
        done = true;
    });
    video.ensure();
    waitUntil([&] { return done; }, std::chrono::seconds(170));
    // Both signals end the wait, so isReady() decides the outcome. An empty reason is reported as
    // a timeout.
    if (!video.isReady()) {
        if (error)
            *error = reason.isEmpty() ? QStringLiteral("the demo video took too long") : reason;
        return {};
    }
    return path;
}

bool MediaPeer::start(QString *error)
{
    const QString video = demoVideoFile(error);
    if (video.isEmpty())
        return false;
    HomeServerConfig config;
    config.id = QStringLiteral("media-peer");
    config.hostname = QStringLiteral("varnok-home");
    config.address = QHostAddress::LocalHost;
    // Port 0 lets the system pick a free port, so suites running side by side do not collide;
    // origin() asks the server which one it got.
    config.httpPort = 0;
    config.wsPort = 0;
    config.sshEnabled = false;
    config.accounts = {ServerAccount{QStringLiteral("demo"), QStringLiteral("demo-pass"), QStringLiteral("admin"),
                                     QStringLiteral("0a1b2c3d")}};
    config.stateDir = m_dir.path();
    config.statusIntervalMs = 60'000;
    config.seedDemoContent = true;
    m_server = std::make_unique<HomeServer>(config);
    m_server->placeDemoVideo(video);
    if (!m_server->start()) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    return true;
}

QString MediaPeer::token() const
{
    // The name must match the account that start() configures.
    return m_server->tokens().issue(QStringLiteral("demo"));
}

QString MediaPeer::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->httpPort());
}

QString MediaPeer::encodePath(const QString &serverPath)
{
    // The URL-safe alphabet has no "+" or "/", so the result can go straight into the query:
    // "/home" becomes "L2hvbWU=".
    return QString::fromLatin1(serverPath.toUtf8().toBase64(QByteArray::Base64UrlEncoding));
}

QString MediaPeer::streamUrl(const QString &serverPath) const
{
    return origin() + QStringLiteral("/dir/stream?p=") + encodePath(serverPath);
}

QString MediaPeer::fileUrl(const QString &serverPath) const
{
    return origin() + QStringLiteral("/dir/file?p=") + encodePath(serverPath);
}

int MediaPeer::answers(const QString &pathPrefix, int status) const
{
    int n = 0;
    // Each match adds 1. The prefix "/dir" counts "/dir/stream" and "/dir/file" alike, so a test
    // for one route needs its full path.
    for (const auto &entry : m_server->requestLog().entries())
        n += entry.path.startsWith(pathPrefix) && entry.status == status;
    return n;
}

int MediaPeer::requests(const QString &pathPrefix) const
{
    int n = 0;
    for (const auto &entry : m_server->requestLog().entries())
        n += entry.path.startsWith(pathPrefix);
    return n;
}
