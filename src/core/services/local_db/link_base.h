#pragma once

#include "services/local_db/link_schema.h"
#include "services/local_db/record_key.h"

#include <memory>

namespace varnok {

class LocalStore;

// What single and multi links share: which stored link they show, from which
// side, and their state (loaded, owner key, targets, changes). The state sits
// behind a pointer so that a transaction can give it back after a rollback
// even when the record itself has gone; a copied link gets its own state.
template <typename State>
class LinkBase {
public:
    bool isLoaded() const { return m_state->loaded; }
    const LinkSchema &schema() const { return *m_schema; }
    LinkSide side() const { return m_side; }
    // Key of the record that owns this link (unassigned until it is stored).
    qint64 ownerId() const { return m_state->owner; }

protected:
    LinkBase(const LinkSchema &schema, LinkSide side) : m_schema(&schema), m_side(side), m_state(std::make_shared<State>()) {}
    LinkBase(const LinkBase &other)
        : m_schema(other.m_schema), m_side(other.m_side), m_state(std::make_shared<State>(*other.m_state))
    {
    }
    LinkBase &operator=(const LinkBase &other)
    {
        if (this != &other) {
            m_schema = other.m_schema;
            m_side = other.m_side;
            m_state = std::make_shared<State>(*other.m_state);
        }
        return *this;
    }
    ~LinkBase() = default;

    const LinkSchema *m_schema;
    LinkSide m_side;
    std::shared_ptr<State> m_state;
};

} // namespace varnok
