#pragma once

#include <coroutine>
#include <deque>
#include <utility>

namespace varnok {

// An awaitable lock for coroutines on one thread: `auto guard = co_await
// mutex.lock();` takes it, or waits its turn (first come, first served); the
// guard gives it back when it goes out of scope. The next waiter resumes from
// the event loop, never inside the releasing coroutine.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(AsyncMutex *mutex) : m_mutex(mutex) {}
        Guard(Guard &&other) noexcept : m_mutex(std::exchange(other.m_mutex, nullptr)) {}
        Guard &operator=(Guard &&other) noexcept
        {
            release();
            m_mutex = std::exchange(other.m_mutex, nullptr);
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }
        void release()
        {
            if (auto *mutex = std::exchange(m_mutex, nullptr))
                mutex->unlock();
        }
        // The mutex ended with its owner while the holder waited: nothing to give back.
        void abandon() { m_mutex = nullptr; }

    private:
        AsyncMutex *m_mutex = nullptr;
    };

    struct Awaiter {
        AsyncMutex &mutex;
        bool await_ready() noexcept
        {
            if (mutex.m_locked)
                return false;
            mutex.m_locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { mutex.m_waiters.push_back(waiter); }
        Guard await_resume() noexcept { return Guard(&mutex); }
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    Awaiter lock() { return Awaiter{*this}; }
    bool isLocked() const { return m_locked; }
    int waiting() const { return int(m_waiters.size()); }

private:
    void unlock();

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

} // namespace varnok
