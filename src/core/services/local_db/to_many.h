#pragma once

#include "services/local_db/link_base.h"

#include <QList>

#include <memory>

namespace varnok {

template <typename T>
struct ToManyState {
    QList<std::shared_ptr<T>> items;
    QList<std::shared_ptr<T>> added;
    QList<std::shared_ptr<T>> removed;
    bool loaded = false;
    qint64 owner = kUnassignedId;
};

// A multi link of a record: a set of target records. Reading it shows what was
// loaded plus the changes made since; LocalStore::load fills it from the store,
// LocalStore::save (or putting the owner) writes the changes.
template <typename T>
class ToMany : public LinkBase<ToManyState<T>> {
public:
    using Ptr = std::shared_ptr<T>;

    ToMany(const LinkSchema &schema, LinkSide side) : LinkBase<ToManyState<T>>(schema, side) {}

    const QList<Ptr> &items() const { return m_state->items; }
    auto begin() const { return m_state->items.cbegin(); }
    auto end() const { return m_state->items.cend(); }
    qsizetype size() const { return m_state->items.size(); }
    bool isEmpty() const { return m_state->items.isEmpty(); }
    bool contains(const Ptr &target) const { return indexOf(m_state->items, target) >= 0; }

    // Adding a target that is already there changes nothing.
    void add(const Ptr &target)
    {
        if (!target || contains(target))
            return;
        m_state->items.append(target);
        if (!takeFrom(m_state->removed, target))
            m_state->added.append(target);
    }
    // Before load() a stored target is not in memory yet; its removal is still kept for saving.
    bool remove(const Ptr &target)
    {
        if (!target)
            return false;
        if (!takeFrom(m_state->items, target)) {
            if (m_state->loaded || !isStoredKey(target->id) || indexOf(m_state->removed, target) >= 0)
                return false;
            m_state->removed.append(target);
            return true;
        }
        if (!takeFrom(m_state->added, target))
            m_state->removed.append(target);
        return true;
    }
    // Removes every target held in memory; saving removes their stored edges.
    void clear()
    {
        const QList<Ptr> all = m_state->items;
        for (const Ptr &t : all)
            remove(t);
    }

    bool isChanged() const { return !m_state->added.isEmpty() || !m_state->removed.isEmpty(); }

private:
    friend class LocalStore;
    friend struct LinkAccess;

    using LinkBase<ToManyState<T>>::m_state;

    static bool same(const Ptr &a, const Ptr &b)
    {
        return a == b || (a && b && isStoredKey(a->id) && a->id == b->id);
    }
    static qsizetype indexOf(const QList<Ptr> &list, const Ptr &target)
    {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (same(list[i], target))
                return i;
        return -1;
    }
    static bool takeFrom(QList<Ptr> &list, const Ptr &target)
    {
        const qsizetype i = indexOf(list, target);
        if (i < 0)
            return false;
        list.removeAt(i);
        return true;
    }
};

} // namespace varnok
