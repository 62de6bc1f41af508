/*
 * Waits on descriptors with poll(2) while also watching a deadline and a stop token. A stop
 * request reaches the blocked poll as a write to an eventfd added to the polled set. One overload
 * takes a wrapper the caller keeps across waits, the other builds one for a single call.
 */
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
    // Rounded up, since 0.3 ms left truncated to 0 would make poll_until spin until the deadline;
    // here it gives 1.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

StopWake::StopWake(std::stop_token stop) : m_stop(std::move(stop))
{
    if (!m_stop.stop_possible())
        return;
    m_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_fd < 0)
        return; // the loop then only sees the stop at its next wake-up
    int fd = m_fd;
    // If the stop was already requested, the callback runs inside this call, so the descriptor has
    // to exist first. poll_until never drains the eventfd, so after a stop it stays readable for
    // later polls.
    m_callback.emplace(m_stop, std::function<void()>([fd] {
                           uint64_t one = 1;
                           [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
                       }));
}

StopWake::~StopWake()
{
    m_callback.reset(); // before closing the descriptor the callback writes to
    if (m_fd >= 0)
        ::close(m_fd);
}

WaitStatus poll_until(pollfd* fds, size_t count, std::optional<SteadyTime> deadline, const StopWake& wake)
{
    const std::stop_token& stop = wake.token();
    if (stop.stop_requested())
        return WaitStatus::stopped;
    // The wake entry goes last in a copy, so indexes 0 to count - 1 still match the caller's array
    // when revents is copied back.
    std::vector<pollfd> all(fds, fds + count);
    if (wake.fd() >= 0)
        all.push_back({wake.fd(), POLLIN, 0});

    WaitStatus result;
    for (;;) {
        int n = ::poll(all.data(), all.size(), poll_timeout_ms(deadline));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = WaitStatus::error;
            break;
        }
        // Checked before n, so a stop wins over descriptors that became ready in the same poll.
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
    for (size_t i = 0; i < count; ++i)
        fds[i].revents = all[i].revents;
    return result;
}

WaitStatus poll_until(pollfd* fds, size_t count, std::optional<SteadyTime> deadline, const std::stop_token& stop)
{
    WaitStatus result;
    int saved;
    {
        StopWake wake(stop);
        result = poll_until(fds, count, deadline, wake);
        saved = errno;
    }
    errno = saved; // closing the wake descriptor must not hide the cause
    return result;
}

} // namespace tavrin::process::detail
