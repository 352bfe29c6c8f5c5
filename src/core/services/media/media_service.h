#pragma once

#include "services/media/mpv_player.h"
#include "utilities/http_client.h"

#include <QCoroTask>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

namespace varnok {

class Server;
class MpvLibrary;

// What the picture and video pages need of the home server: pictures fetched
// with the bearer token of the server the address belongs to, and players
// that open a stream with the same token as a request header. Owns
// libmpv, which it loads when the first player is made.
class MediaService {
public:
    // The servers listed now (the holder's list), read at each look-up.
    using ServerSource = std::function<QList<std::shared_ptr<Server>>()>;
    explicit MediaService(ServerSource servers);
    ~MediaService();
    MediaService(const MediaService &) = delete;
    MediaService &operator=(const MediaService &) = delete;

    // How players are made (tests choose a silent audio output and more log).
    MpvPlayer::Config &playerConfig() { return m_playerConfig; }
    // A new player; check isValid() (libmpv may be missing).
    std::unique_ptr<MpvPlayer> makePlayer(bool video = true);
    bool isPlayerLibraryLoaded() const;

    // The server whose portal serves this address (its host and port), among
    // the manager's servers; none when no server has it.
    std::shared_ptr<Server> serverFor(const QUrl &url) const;
    // The request headers for this address of the server's portal:
    // "Authorization" with its bearer token; none while it has no token, or
    // when the address is not its portal's (the token goes nowhere else).
    static MpvPlayer::Headers portalHeaders(const Server &server, const QUrl &url);

    // The bytes of a picture of the server's portal ("/dir/file?p="); throws
    // on a failed request (after 3 attempts on time-outs and socket errors) or
    // a status other than 200. Without a server, or for an address that is not
    // its portal's, the request goes without the token.
    QCoro::Task<QByteArray> fetchPicture(std::shared_ptr<Server> server, QUrl url, ProgressCallback progress = {});

private:
    ServerSource m_servers;
    std::unique_ptr<MpvLibrary> m_library;
    MpvPlayer::Config m_playerConfig;
};

} // namespace varnok
