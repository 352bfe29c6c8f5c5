#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace varnok {

// One audio or subtitle track as the player reports it. The lists also hold
// the player's own entries "auto" and "no".
struct MediaTrack {
    QString id;
    std::optional<QString> title;
    std::optional<QString> language;

    bool operator==(const MediaTrack &) const = default;
};

struct MediaTracks {
    QList<MediaTrack> audio;
    QList<MediaTrack> subtitle;

    bool operator==(const MediaTracks &) const = default;
};

} // namespace varnok
