#pragma once

#include "services/local_db/enum_traits.h"

#include <optional>

namespace varnok {

// What a notification tells. Each value has a category ("cat") and an event
// text as the backend writes them; the stored form is the value's name.
class NotiEvent {
public:
    enum Value {
        newUserApproved,
        newUserRejected,
        inviteToNewUser,
        newUserApply,
        newAccountReady,
        newAccountDenied,
        inviteBeenAccepted,
        inviteBeenRejected,
        unboundWithHost,
        localLog,
    };

    constexpr NotiEvent(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString category() const;
    QString event() const;

    // The first value, in declaration order, whose category and event both match.
    static std::optional<NotiEvent> parse(const QString &category, const QString &event);

private:
    Value m_value;
};

template <>
struct EnumTraits<NotiEvent> {
    static constexpr const char *typeName = "NotiEvent";
    static constexpr std::array<const char *, 10> names{
        "newUserApproved", "newUserRejected", "inviteToNewUser", "newUserApply", "newAccountReady",
        "newAccountDenied", "inviteBeenAccepted", "inviteBeenRejected", "unboundWithHost", "localLog"};
};

} // namespace varnok
