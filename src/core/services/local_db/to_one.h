#pragma once

#include "services/local_db/link_spec.h"
#include "services/local_db/record_key.h"

#include <memory>

class LocalStore;

// A single link of a record: none or one target. LocalStore::load reads it;
// set() marks it changed, and LocalStore::save (or putting the owner) writes it.
template <typename T>
class ToOne {
public:
    using Ptr = std::shared_ptr<T>;

    ToOne(const LinkSpec &spec, LinkSide side) : m_spec(&spec), m_side(side), m_state(std::make_shared<State>()) {}
    ToOne(const ToOne &other)
        : m_spec(other.m_spec), m_side(other.m_side), m_state(std::make_shared<State>(*other.m_state))
    {
    }
    ToOne &operator=(const ToOne &other)
    {
        if (this != &other) {
            m_spec = other.m_spec;
            m_side = other.m_side;
            m_state = std::make_shared<State>(*other.m_state);
        }
        return *this;
    }

    const Ptr &value() const { return m_state->value; }
    void set(Ptr target)
    {
        m_state->value = std::move(target);
        m_state->changed = true;
    }

    bool isLoaded() const { return m_state->loaded; }
    bool isChanged() const { return m_state->changed; }
    const LinkSpec &spec() const { return *m_spec; }
    LinkSide side() const { return m_side; }
    qint64 ownerId() const { return m_state->owner; }

private:
    friend class LocalStore;
    friend struct LinkAccess;

    struct State {
        Ptr value;
        bool changed = false;
        bool loaded = false;
        qint64 owner = kUnassignedId;
    };

    const LinkSpec *m_spec;
    LinkSide m_side;
    std::shared_ptr<State> m_state;
};
