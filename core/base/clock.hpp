#pragma once
// Time as a dependency: code that waits or stamps takes a Clock/Sleeper so tests can
// run without waiting for real. system() is the real one; any thread may use it.

#include <chrono>
#include <mutex>
#include <stop_token>
#include <vector>

namespace tavrin {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    static Clock& system();
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Waits `d`; false when the stop was requested before the time was up.
    virtual bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) = 0;
    static Sleeper& real();
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{})
        : m_now(start)
    {
    }
    std::chrono::system_clock::time_point now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }
    std::chrono::steady_clock::time_point steady_now() const override
    {
        std::lock_guard lock(m_mutex);
        return std::chrono::steady_clock::time_point{} + m_offset;
    }
    void advance(std::chrono::nanoseconds d)
    {
        std::lock_guard lock(m_mutex);
        m_now += std::chrono::duration_cast<std::chrono::system_clock::duration>(d);
        m_offset += d;
    }
    void set(std::chrono::system_clock::time_point t)
    {
        std::lock_guard lock(m_mutex);
        m_now = t;
    }

private:
    mutable std::mutex m_mutex;
    std::chrono::system_clock::time_point m_now;
    std::chrono::nanoseconds m_offset{0};
};

// Returns at once and records what it was asked to wait.
class RecordingSleeper final : public Sleeper {
public:
    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override
    {
        std::lock_guard lock(m_mutex);
        m_waits.push_back(d);
        return !stop.stop_requested();
    }
    std::vector<std::chrono::milliseconds> waits() const
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::chrono::milliseconds> m_waits;
};

} // namespace tavrin
