/*
 * Lets a thread hand work to the GTK loop and block until it has run or the timeout expires.
 */
#include "shell/gtk/ui_call.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/gtk/ui_thread.hpp"

namespace tavrin::shell {

bool run_on_ui(std::function<void()> task, std::chrono::milliseconds timeout)
{
    if (on_ui_thread()) {
        task();
        return true;
    }
    struct Done {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // Shared ownership, because after a timeout the caller's frame is gone while the queued task
    // still sets the flag.
    auto done = std::make_shared<Done>();
    post_to_ui([task = std::move(task), done] {
        task();
        std::lock_guard lock(done->mutex);
        done->done = true;
        done->cv.notify_all();
    });
    std::unique_lock lock(done->mutex);
    return done->cv.wait_for(lock, timeout, [&] { return done->done; });
}

} // namespace tavrin::shell
