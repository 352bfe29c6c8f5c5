#pragma once

#include "services/local_db/link_base.h"

#include <memory>

namespace varnok {

template <typename T>
struct ToOneState {
    std::shared_ptr<T> value;
    bool changed = false;
    bool loaded = false;
    qint64 owner = kUnassignedId;
};

// A single link of a record: none or one target. LocalStore::load reads it;
// set() marks it changed, and LocalStore::save (or putting the owner) writes it.
template <typename T>
class ToOne : public LinkBase<ToOneState<T>> {
public:
    using Ptr = std::shared_ptr<T>;

    ToOne(const LinkSchema &schema, LinkSide side) : LinkBase<ToOneState<T>>(schema, side) {}

    const Ptr &value() const { return m_state->value; }
    void set(Ptr target)
    {
        m_state->value = std::move(target);
        m_state->changed = true;
    }

    bool isChanged() const { return m_state->changed; }

private:
    friend class LocalStore;
    friend struct LinkAccess;

    using LinkBase<ToOneState<T>>::m_state;
};

} // namespace varnok
