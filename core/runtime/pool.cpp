/*
 * Runs tasks on one shared Boost.Asio thread pool, created on first use, and turns an exception
 * that escapes a task into a log entry.
 */
#include "runtime/pool.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/clock.hpp"
#include "base/log.hpp"
#include "base/panic.hpp"

namespace tavrin::runtime {

namespace {

// hardware_concurrency() may return 0 when the count is unknown; the floor then still gives 8
// workers. A count of 2 also gives 8, and 16 gives 32.
unsigned worker_count()
{
    unsigned hw = std::thread::hardware_concurrency();
    return std::max(8u, hw * 2);
}

boost::asio::thread_pool& pool()
{
    // Never destroyed: tasks may still run while static objects go away at exit.
    static auto* p = new boost::asio::thread_pool(worker_count());
    return *p;
}

} // namespace

void post(std::function<void()> task)
{
    boost::asio::post(pool(), [task = std::move(task)] {
        // An exception leaving the handler would escape a worker thread and end the process, so
        // both clauses stop it here.
        try {
            task();
        } catch (const std::exception& e) {
            report_caught_exception();
            log::get("tavrin::runtime")->error("task failed error={}", e.what());
        } catch (...) {
            report_caught_exception();
            log::get("tavrin::runtime")->error("task failed with an unknown exception");
        }
    });
}

bool sleep_for(std::chrono::milliseconds d, std::stop_token stop)
{
    return Sleeper::real().sleep_for(d, std::move(stop));
}

} // namespace tavrin::runtime
