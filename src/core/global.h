#pragma once

#include "utilities/errors.h"

#include <functional>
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

// A global name for an object that the wiring in main owns: bound when the
// object is made, unbound when it goes. Reading it unbound is a StateError,
// never a hidden creation. Tests may give a factory instead, so that a test
// of one holder makes it on first use and can drop it again.
template <typename T>
class GlobalRef {
public:
    GlobalRef() = default;
    GlobalRef(const GlobalRef &) = delete;
    GlobalRef &operator=(const GlobalRef &) = delete;

    void bind(T &value) { m_bound = &value; }
    void unbind(const T *value)
    {
        if (m_bound == value)
            m_bound = nullptr;
    }

    T &get()
    {
        if (m_bound)
            return *m_bound;
        if (!m_owned && m_factory)
            m_owned = m_factory();
        if (!m_owned)
            throw StateError(QStringLiteral("global %1 read before the wiring made it").arg(QString::fromLatin1(typeid(T).name())));
        return *m_owned;
    }
    T *operator->() { return &get(); }
    T &operator*() { return get(); }
    bool exists() const { return m_bound || m_owned; }

    // Tests only.
    void setFactoryForTests(std::function<std::unique_ptr<T>()> factory) { m_factory = std::move(factory); }
    void resetForTests()
    {
        m_owned.reset();
        m_bound = nullptr;
    }

private:
    T *m_bound = nullptr;
    std::unique_ptr<T> m_owned;
    std::function<std::unique_ptr<T>()> m_factory;
};

// A small process-wide object created on first use and kept for the whole run.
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
