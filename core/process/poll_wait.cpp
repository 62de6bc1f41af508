#include "process/poll_wait.hpp"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

namespace tavrin::process::detail {

int poll_timeout_ms(std::optional<SteadyTime> deadline)
{
    if (!deadline)
        return -1;
    auto left = *deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero())
        return 0;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

WaitStatus poll_until(pollfd* fds, size_t count, std::optional<SteadyTime> deadline, const std::stop_token& stop)
{
    if (stop.stop_requested())
        return WaitStatus::stopped;

    // A stop request writes to an eventfd that sits beside the caller's descriptors.
    int wake = -1;
    std::optional<std::stop_callback<std::function<void()>>> on_stop;
    std::vector<pollfd> all(fds, fds + count);
    if (stop.stop_possible()) {
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0)
            return WaitStatus::error;
        all.push_back({wake, POLLIN, 0});
        on_stop.emplace(stop, std::function<void()>([wake] {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
        }));
    }

    WaitStatus result;
    for (;;) {
        int timeout = poll_timeout_ms(deadline);
        int n = ::poll(all.data(), all.size(), timeout);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = WaitStatus::error;
            break;
        }
        if (stop.stop_requested()) {
            result = WaitStatus::stopped;
            break;
        }
        if (n == 0) {
            if (deadline && std::chrono::steady_clock::now() < *deadline)
                continue; // poll rounds its timeout; keep the deadline exact
            result = WaitStatus::timed_out;
            break;
        }
        result = WaitStatus::ready;
        break;
    }
    on_stop.reset(); // before closing the descriptor the callback writes to
    int saved = errno;
    for (size_t i = 0; i < count; ++i)
        fds[i].revents = all[i].revents;
    if (wake >= 0)
        ::close(wake);
    errno = saved;
    return result;
}

} // namespace tavrin::process::detail
