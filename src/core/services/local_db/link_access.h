#pragma once

#include <QtGlobal>

namespace varnok {

// Lets the record schemas tell a link which record owns it.
struct LinkAccess {
    template <typename Link>
    static void setOwner(Link &link, qint64 owner)
    {
        link.m_state->owner = owner;
    }
};

} // namespace varnok
