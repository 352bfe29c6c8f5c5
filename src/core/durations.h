#pragma once

#include <chrono>

namespace varnok {

// Every duration the program waits on, in one place. Tests shorten them here;
// nothing else changes them.
struct Durations {
    std::chrono::milliseconds uptimeLog{900'000};
    std::chrono::milliseconds serverRefresh{10'000};
    std::chrono::milliseconds websocketSilence{15'000};
    std::chrono::milliseconds hostStatusThrottle{10'000};
    std::chrono::milliseconds offlineFallback{60'000};
    // A server whose start-up chain had no answer from it within this time shows
    // offline (the chain goes on: an agent that forwards into silence would
    // otherwise keep it pending through every token attempt).
    std::chrono::milliseconds linkAnswerWait{15'000};
    std::chrono::milliseconds folderSizes{60'000};
    // A folder whose size changed is asked again after this.
    std::chrono::milliseconds folderSizeRecheck{5'000};
    std::chrono::milliseconds downloadList{2'000};
    std::chrono::milliseconds namespaceReportDelay{1'000};
    std::chrono::milliseconds backendTimeout{5'000};
    std::chrono::milliseconds logPushTimeout{5'000};
    std::chrono::milliseconds retryBase{200};
    // Server reachability and portal calls.
    std::chrono::milliseconds echoProbeTimeout{2'000};
    std::chrono::milliseconds internetProbeTimeout{2'000};
    std::chrono::milliseconds portalTimeout{5'000};
    // Any request without a limit of its own (a streamed transfer: without progress for this long).
    std::chrono::milliseconds httpDefault{60'000};
    // Writes on the server's files are sent once and waited for long: a copy
    // or move of a large tree answers when it is done; mkdir, rename, remove.
    std::chrono::milliseconds copyTimeout{3'600'000};
    std::chrono::milliseconds fileWriteTimeout{600'000};
    // Folder listings and searches, per attempt.
    std::chrono::milliseconds dirListTimeout{10'000};
    // A file transfer has no time limit as a whole, only on silence.
    std::chrono::milliseconds transferIdleTimeout{30'000};
    // A full-size picture for the viewer: large files over the overlay take a while.
    std::chrono::milliseconds pictureTimeout{60'000};
    // Overlay start: after launching the agent, then until it is taken as
    // ready; and before asking whether an agent started earlier still runs.
    std::chrono::milliseconds agentLaunchPause{2'000};
    std::chrono::milliseconds agentReadyWait{5'000};
    std::chrono::milliseconds agentStatusPause{5'000};
    // An SSH connection: from the first packet to an open shell.
    std::chrono::milliseconds sshConnectTimeout{15'000};
    // Remote file pages: the search waits for typing to pause; an emptied
    // field leaves search mode after a while; running transfers redraw.
    std::chrono::milliseconds searchDebounce{1'500};
    std::chrono::milliseconds searchEmptyExit{5'000};
    std::chrono::milliseconds transferRedraw{1'000};
    std::chrono::milliseconds uploadButtonBack{1'000};
    // Roaming: a server reached before is checked again after this many
    // refresh ticks in a row without a word from it; a server away from its
    // LAN (or not reached at all) has its LAN tried this often; a change of
    // the machine's network is acted on once it has settled for this long.
    int silentTicksBeforeRecheck = 3;
    std::chrono::milliseconds lanRecheck{30'000};
    std::chrono::milliseconds networkSettle{2'000};
};

inline Durations durations;

} // namespace varnok
