#pragma once

#include "utilities/errors.h"

#include <memory>
#include <typeinfo>

namespace varnok {

// A process-wide value that is set exactly once; a second set is an error.
template <typename T>
class Global {
public:
    Global() = default;
    Global(const Global &) = delete;
    Global &operator=(const Global &) = delete;

    void set(std::unique_ptr<T> value)
    {
        if (m_value)
            throw StateError(QStringLiteral("global %1 is already set").arg(QString::fromLatin1(typeid(T).name())));
        if (!value)
            throw ArgumentError(QStringLiteral("global set to nothing"));
        m_value = std::move(value);
    }
    void set(T value) { set(std::make_unique<T>(std::move(value))); }

    bool isSet() const { return bool(m_value); }
    T &get() const
    {
        if (!m_value)
            throw StateError(QStringLiteral("global %1 read before it was set").arg(QString::fromLatin1(typeid(T).name())));
        return *m_value;
    }
    T *operator->() const { return &get(); }
    T &operator*() const { return get(); }

    // Only tests tear globals down between cases.
    void resetForTests() { m_value.reset(); }

private:
    std::unique_ptr<T> m_value;
};

// A state holder created on first use and kept for the whole run.
template <typename T>
class LazyGlobal {
public:
    T &get()
    {
        if (!m_value)
            m_value = std::make_unique<T>();
        return *m_value;
    }
    T *operator->() { return &get(); }
    T &operator*() { return get(); }
    bool exists() const { return bool(m_value); }
    void resetForTests() { m_value.reset(); }

private:
    std::unique_ptr<T> m_value;
};

} // namespace varnok
