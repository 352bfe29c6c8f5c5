#pragma once

#include <array>

// A stored link: edges (source, target) in a table of their own. The forward
// side belongs to the source collection; the reverse side is not stored by
// itself but read from the same edges.
struct LinkSpec {
    const char *table;
    const char *sourceCollection;
    const char *targetCollection;
    bool single; // a source holds at most one target
};

namespace links {
inline constexpr LinkSpec userLocalAccts{"link_User_localAccts", "User", "LocalAcct", false};
inline constexpr LinkSpec userNotifications{"link_User_notifications", "User", "NotificationState", false};
inline constexpr LinkSpec localAcctServer{"link_LocalAcct_server", "LocalAcct", "Server", true};
inline constexpr LinkSpec serverFiles{"link_Server_files", "Server", "PathItem", false};

inline constexpr std::array<const LinkSpec *, 4> all{&userLocalAccts, &userNotifications, &localAcctServer, &serverFiles};
} // namespace links

enum class LinkSide { forward, reverse };
