/*
 * Translates between notification values and their category and event texts through one table,
 * indexed by the numeric value in both directions.
 */
#include "services/local_db/noti_event.h"

namespace varnok {

namespace {
struct Texts {
    const char *category;
    const char *event;
};

// Row order must match the declaration order of Value, since parse() casts the row index: "server"
// with "new-user-apply" is row 3, hence newUserApply. Matching is case-sensitive.
constexpr std::array<Texts, 10> kTexts{{
    {"admin", "new-user-approved"},
    {"admin", "new-user-rejected"},
    {"admin", "invite-to-new-user"},
    {"server", "new-user-apply"},
    {"server", "new-account-ready"},
    {"server", "new-account-denied"},
    {"user", "invite-been-accepted"},
    {"user", "invite-been-rejected"},
    {"user", "unbound-with-Host"},
    {"user", "local-notification-log"},
}};
} // namespace

QString NotiEvent::category() const
{
    return QLatin1String(kTexts.at(size_t(m_value)).category);
}

QString NotiEvent::event() const
{
    return QLatin1String(kTexts.at(size_t(m_value)).event);
}

std::optional<NotiEvent> NotiEvent::parse(const QString &category, const QString &event)
{
    for (size_t i = 0; i < kTexts.size(); ++i)
        if (category == QLatin1String(kTexts[i].category) && event == QLatin1String(kTexts[i].event))
            return NotiEvent(static_cast<Value>(i));
    return std::nullopt;
}

} // namespace varnok
