#pragma once

#include "home_server.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A simulated home server on 127.0.0.1 (free ports, no SSH) with the demo
// tree and the demo video, and the account "demo" whose home is
// /home/0a1b2c3d. The demo video is made once per build folder.
class MediaPeer {
public:
    MediaPeer();
    ~MediaPeer();

    // False (with the reason) when the video cannot be made or the server not started.
    bool start(QString *error);

    devstack::HomeServer &server() const { return *m_server; }
    QString token() const;
    QString origin() const;
    // "/dir/stream?p=" and "/dir/file?p=" addresses of a server path.
    QString streamUrl(const QString &serverPath) const;
    QString fileUrl(const QString &serverPath) const;
    static QString encodePath(const QString &serverPath);

    // Answers to requests of this path prefix, by status.
    int answers(const QString &pathPrefix, int status) const;
    int requests(const QString &pathPrefix) const;

    static QString demoVideoFile(QString *error = nullptr);

    static inline const QString home = QStringLiteral("/home/0a1b2c3d");
    static inline const QString videoPath = QStringLiteral("/home/0a1b2c3d/Videos/Big Sky (demo).mkv");
    static inline const QString picturePath = QStringLiteral("/home/0a1b2c3d/Pictures/sunrise.jpg");

private:
    QTemporaryDir m_dir;
    std::unique_ptr<devstack::HomeServer> m_server;
};
