#pragma once
// A wake-up signal. notify_one() wakes one waiter, or, when nobody waits, stores at
// most one wake-up that the next wait() takes at once. notify_waiters() wakes everyone
// waiting now and stores nothing. Any thread may call any member.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tavrin::runtime {

class Notify {
public:
    void notify_one()
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_waiters > m_tickets) {
                ++m_tickets;
            } else {
                m_stored = true;
            }
        }
        m_cv.notify_all();
    }

    void notify_waiters()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_generation;
        }
        m_cv.notify_all();
    }

    // True when woken; false on stop request or when the deadline passed.
    bool wait(std::stop_token stop = {}, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt)
    {
        std::unique_lock lock(m_mutex);
        if (m_stored) {
            m_stored = false;
            return true;
        }
        ++m_waiters;
        auto gen = m_generation;
        auto woken = [&] { return m_tickets > 0 || m_generation != gen; };
        bool ok = deadline ? m_cv.wait_until(lock, stop, *deadline, woken) : m_cv.wait(lock, stop, woken);
        --m_waiters;
        if (!ok)
            return false;
        if (m_generation == gen)
            --m_tickets;
        return true;
    }

    // Drops a stored wake-up; true if there was one.
    bool drain()
    {
        std::lock_guard lock(m_mutex);
        bool had = m_stored;
        m_stored = false;
        return had;
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    size_t m_waiters = 0;
    size_t m_tickets = 0;
    unsigned long m_generation = 0;
    bool m_stored = false;
};

} // namespace tavrin::runtime
