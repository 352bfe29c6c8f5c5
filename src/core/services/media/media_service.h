#pragma once

#include "services/media/mpv_player.h"
#include "utilities/http_client.h"

#include <QCoroTask>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

namespace varnok {

class DbServerManager;
class MpvLibrary;

// What the picture and video pages need of the home server: pictures fetched
// with the selected server's bearer token, and
// players that open a stream with the same token as a request header. Owns
// libmpv, which it loads when the first player is made.
class MediaService {
public:
    explicit MediaService(DbServerManager &servers);
    ~MediaService();
    MediaService(const MediaService &) = delete;
    MediaService &operator=(const MediaService &) = delete;

    // How players are made (tests choose a silent audio output and more log).
    MpvPlayer::Config &playerConfig() { return m_playerConfig; }
    // A new player; check isValid() (libmpv may be missing).
    std::unique_ptr<MpvPlayer> makePlayer(bool video = true);
    bool isPlayerLibraryLoaded() const;

    // The request headers of the selected server's portal: "Authorization"
    // with its bearer token, none while it has no token.
    MpvPlayer::Headers portalHeaders() const;

    // The bytes of a picture of the portal ("/dir/file?p="); throws on a failed
    // request (after 3 attempts on time-outs and socket errors) or a status
    // other than 200.
    QCoro::Task<QByteArray> fetchPicture(QUrl url, ProgressCallback progress = {});

private:
    DbServerManager &m_servers;
    std::unique_ptr<MpvLibrary> m_library;
    MpvPlayer::Config m_playerConfig;
};

} // namespace varnok
