/*
 * Keeps a set of distinct owners and calls apply() only when the set gets its first owner or loses
 * its last.
 */
#include "platform/keep_awake.h"

namespace varnok {

KeepAwake::KeepAwake(QObject *parent) : QObject(parent) {}

KeepAwake::~KeepAwake() = default;

void KeepAwake::request(QObject *owner, bool on)
{
    if (!owner)
        return;
    if (!on) {
        withdraw(owner);
        return;
    }
    if (m_owners.contains(owner))
        return;
    m_owners.insert(owner);
    connect(owner, &QObject::destroyed, this, [this, owner] { withdraw(owner); });
    if (m_owners.size() == 1) {
        apply(true);
        emit requestedChanged(true);
    }
}

void KeepAwake::withdraw(QObject *owner)
{
    if (!m_owners.remove(owner))
        return;
    // Without this, an owner that asks again later would have two connections to its destroyed
    // signal.
    disconnect(owner, &QObject::destroyed, this, nullptr);
    if (m_owners.isEmpty()) {
        apply(false);
        emit requestedChanged(false);
    }
}

} // namespace varnok
