#pragma once

#include "services/local_db/core_enums.h"
#include "services/media/media_track.h"

#include <QList>
#include <QString>

namespace varnok {

// What a choice list of the video page offers: one option per track or rate,
// with its label and whether it is the player's current one.
struct SelectionOption {
    QString label;
    QString value; // the track id, or the rate as written ("1.25")
    bool current = false;

    bool operator==(const SelectionOption &) const = default;
};

// The player's current choices the options are compared with.
struct PlayerChoices {
    MediaTracks tracks;
    QString audioId;
    QString subtitleId;
    double rate = 1.0;
};

namespace SelectionOptions {
// The dialog title of a choice list.
QString title(Selection selection);
// The options of a choice list, in the player's order.
QList<SelectionOption> build(Selection selection, const PlayerChoices &choices);
// The rates of the speed list.
QList<double> rates();
// More than one real audio track (the list counts "auto" and "no" too).
bool withAudios(const MediaTracks &tracks);
// At least one real subtitle track.
bool withSubtitles(const MediaTracks &tracks);
} // namespace SelectionOptions

} // namespace varnok
