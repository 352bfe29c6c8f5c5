#pragma once

#include "services/local_db/enum_traits.h"

namespace varnok {

// Enumerations of the core model. Stored by value name; the text form is
// "Type.value".

// How a server is reachable now.
enum class ServerState { lan, wan, vpn };
// The account's role on a server; on reading, an unknown name is the first value.
enum class LocalRole { admin, user, apply, undefined };
// How a notification was answered.
enum class ActionedAs { approve, reject };
// Sort key of file listings.
enum class SortByProp { name, size, date };
// State of the profile editor.
enum class EditorStatus { showing, editing, uploading };
// Which choice list the video player shows.
enum class Selection { audio, subtitle, speed };

template <>
struct EnumTraits<ServerState> {
    static constexpr const char *typeName = "ServerState";
    static constexpr std::array<const char *, 3> names{"lan", "wan", "vpn"};
};
template <>
struct EnumTraits<LocalRole> {
    static constexpr const char *typeName = "LocalRole";
    static constexpr std::array<const char *, 4> names{"admin", "user", "apply", "undefined"};
};
template <>
struct EnumTraits<ActionedAs> {
    static constexpr const char *typeName = "ActionedAs";
    static constexpr std::array<const char *, 2> names{"approve", "reject"};
};
template <>
struct EnumTraits<SortByProp> {
    static constexpr const char *typeName = "SortByProp";
    static constexpr std::array<const char *, 3> names{"name", "size", "date"};
};
template <>
struct EnumTraits<EditorStatus> {
    static constexpr const char *typeName = "EditorStatus";
    static constexpr std::array<const char *, 3> names{"showing", "editing", "uploading"};
};
template <>
struct EnumTraits<Selection> {
    static constexpr const char *typeName = "Selection";
    static constexpr std::array<const char *, 3> names{"audio", "subtitle", "speed"};
};

} // namespace varnok
