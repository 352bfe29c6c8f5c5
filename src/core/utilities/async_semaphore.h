#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <utility>

namespace varnok {

// An awaitable count of places for coroutines on one thread: `auto place =
// co_await semaphore.acquire();` takes one of `count` places, or waits its
// turn (first come, first served); the place is given back when its guard
// goes out of scope, also when the holder throws. A freed place passes
// straight to the next waiter, which resumes from the event loop, never inside
// the releasing coroutine. The semaphore may end while a holder or a waiter is
// suspended: their guards then give back nothing.
class AsyncSemaphore {
public:
    class Place {
    public:
        Place() = default;
        explicit Place(std::weak_ptr<AsyncSemaphore *> semaphore) : m_semaphore(std::move(semaphore)) {}
        Place(Place &&other) noexcept : m_semaphore(std::exchange(other.m_semaphore, {})) {}
        Place &operator=(Place &&other) noexcept
        {
            release();
            m_semaphore = std::exchange(other.m_semaphore, {});
            return *this;
        }
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;
        ~Place() { release(); }
        void release()
        {
            if (const std::shared_ptr<AsyncSemaphore *> semaphore = std::exchange(m_semaphore, {}).lock())
                (*semaphore)->release();
        }

    private:
        std::weak_ptr<AsyncSemaphore *> m_semaphore;
    };

    struct Awaiter {
        AsyncSemaphore &semaphore;
        // Taken while the semaphore lives: a waiter may resume after it is gone.
        std::weak_ptr<AsyncSemaphore *> alive;
        bool await_ready() noexcept
        {
            if (semaphore.m_taken >= semaphore.m_count)
                return false;
            ++semaphore.m_taken;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiter) { semaphore.m_waiters.push_back(waiter); }
        Place await_resume() noexcept { return Place(alive); }
    };

    // At least one place.
    explicit AsyncSemaphore(int count) : m_count(count < 1 ? 1 : count) {}
    AsyncSemaphore(const AsyncSemaphore &) = delete;
    AsyncSemaphore &operator=(const AsyncSemaphore &) = delete;

    Awaiter acquire() { return Awaiter{*this, m_alive}; }
    int count() const { return m_count; }
    // Places held (a place handed to a waiter that has not resumed yet counts).
    int taken() const { return m_taken; }
    int waiting() const { return int(m_waiters.size()); }

private:
    void release();

    int m_count;
    int m_taken = 0;
    std::deque<std::coroutine_handle<>> m_waiters;
    const std::shared_ptr<AsyncSemaphore *> m_alive = std::make_shared<AsyncSemaphore *>(this);
};

} // namespace varnok
