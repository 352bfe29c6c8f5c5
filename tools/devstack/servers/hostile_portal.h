#pragma once

#include "peer_responder.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace devstack {

// How one simulated server misbehaves on purpose, beyond the devstack's
// faults: answers no client should take whole, and endpoints that never answer.
struct HostileModes {
    QString hang;               // requests whose path starts with this are never answered ("/": all)
    qint64 hostBytes = 0;       // "/host/" answers a JSON object this large
    qint64 listingEntries = 0;  // "/dir/" and "/dir/s" answer this many entries
    bool endlessDownload = false; // "/dir/file" and "/dir/stream" promise a tebibyte and keep sending
    bool endlessChunked = false;  // the same without a length: chunked, a tebibyte and more
    bool sshStall = false;      // SSH sends its banner, then nothing
    // "/dir/stream" answers a playlist whose entry is this address (another
    // host): "m3u" a plain playlist, "hls" a stream of segments there.
    QString playlistElsewhere;
    QString playlistFormat = QStringLiteral("m3u");

    bool any() const
    {
        return !hang.isEmpty() || hostBytes > 0 || listingEntries > 0 || endlessDownload || endlessChunked || sshStall
            || !playlistElsewhere.isEmpty();
    }
};

// The portal side of the hostile modes. Requests it answers never reach the
// real portal; hung ones are let go (dropped) when the modes are cleared.
class HostilePortal {
public:
    const HostileModes &modes() const { return m_modes; }
    // Takes the fields present in `body`; answers the modes now in force.
    void configure(const QJsonObject &body);
    void clear();
    QJsonObject toJson() const;

    // Answers the request the hostile way; false leaves it to the portal.
    bool handle(const HttpServerRequest &request, PeerResponder &responder);

private:
    void answerListing(const HttpServerRequest &request, PeerResponder &responder) const;

    HostileModes m_modes;
    QList<PeerResponder> m_hung;
};

} // namespace devstack
