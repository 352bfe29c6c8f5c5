#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace varnok {

// An awaitable lock for coroutines on one thread: `auto guard = co_await
// mutex.lock();` takes it, or waits its turn (first come, first served); the
// guard gives it back when it goes out of scope. The next waiter resumes from
// the event loop, never inside the releasing coroutine. The mutex may end with
// its owner while a holder or a waiter is suspended: their guards then give
// back nothing.
class AsyncMutex {
public:
    class Guard {
    public:
        Guard() = default;
        explicit Guard(std::weak_ptr<AsyncMutex *> mutex) : m_mutex(std::move(mutex)) {}
        Guard(Guard &&other) noexcept : m_mutex(std::exchange(other.m_mutex, {})) {}
        Guard &operator=(Guard &&other) noexcept
        {
            release();
            m_mutex = std::exchange(other.m_mutex, {});
            return *this;
        }
        Guard(const Guard &) = delete;
        Guard &operator=(const Guard &) = delete;
        ~Guard() { release(); }
        void release()
        {
            if (const std::shared_ptr<AsyncMutex *> mutex = std::exchange(m_mutex, {}).lock())
                (*mutex)->unlock();
        }

    private:
        std::weak_ptr<AsyncMutex *> m_mutex;
    };

    struct Awaiter {
        AsyncMutex &mutex;
        // Taken while the mutex lives: a waiter may resume after it is gone.
        std::weak_ptr<AsyncMutex *> alive;
        bool await_ready() noexcept
        {
            if (mutex.m_locked)
                return false;
            mutex.m_locked = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { mutex.m_waiters.push_back(waiter); }
        Guard await_resume() noexcept { return Guard(alive); }
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex &) = delete;
    AsyncMutex &operator=(const AsyncMutex &) = delete;

    Awaiter lock() { return Awaiter{*this, m_alive}; }
    bool isLocked() const { return m_locked; }
    int waiting() const { return int(m_waiters.size()); }

private:
    void unlock();

    bool m_locked = false;
    std::deque<std::coroutine_handle<>> m_waiters;
    const std::shared_ptr<AsyncMutex *> m_alive = std::make_shared<AsyncMutex *>(this);
};

} // namespace varnok
