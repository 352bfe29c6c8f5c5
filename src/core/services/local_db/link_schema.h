#pragma once

#include <array>

namespace varnok {

// A stored link: edges (source, target) in a table of their own. The forward
// side belongs to the source collection; the reverse side is not stored by
// itself but read from the same edges.
struct LinkSchema {
    const char *table;
    const char *sourceCollection;
    const char *targetCollection;
    bool single; // a source holds at most one target
};

namespace links {
inline constexpr LinkSchema userLocalAccts{"link_User_localAccts", "User", "LocalAcct", false};
inline constexpr LinkSchema userNotifications{"link_User_notifications", "User", "NotificationState", false};
inline constexpr LinkSchema localAcctServer{"link_LocalAcct_server", "LocalAcct", "Server", true};
inline constexpr LinkSchema serverFiles{"link_Server_files", "Server", "PathItem", false};

inline constexpr std::array<const LinkSchema *, 4> all{&userLocalAccts, &userNotifications, &localAcctServer, &serverFiles};
} // namespace links

enum class LinkSide { forward, reverse };

} // namespace varnok
