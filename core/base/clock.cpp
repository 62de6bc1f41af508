/*
 * Backs the two time interfaces with the machine's clocks and an interruptible wait, each handed
 * out as one shared static object.
 */
#include "base/clock.hpp"

#include <condition_variable>

namespace tavrin {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
};

class RealSleeper final : public Sleeper {
public:
    bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override
    {
        std::mutex m;
        std::condition_variable_any cv;
        std::unique_lock lock(m);
        // The predicate never holds, so only the time running out or a stop ends the wait, and the
        // stop token alone decides the result.
        return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
    }
};

} // namespace

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

Sleeper& Sleeper::real()
{
    static RealSleeper sleeper;
    return sleeper;
}

} // namespace tavrin
