// The shared reader of pipes nobody reads any more (see started.hpp).
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "process/started.hpp"

namespace tavrin::process::detail {

namespace {

// One thread for the whole program, started with the first pipe; never destroyed, so
// pipes handed over at exit are safe.
class Drainer {
public:
    Drainer() : m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
        std::thread([this] { loop(); }).detach();
    }

    void add(Pipe pipe)
    {
        {
            std::lock_guard lock(m_mutex);
            m_pipes.push_back(std::move(pipe));
        }
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(m_wake, &one, sizeof one);
    }

private:
    void loop()
    {
        std::vector<pollfd> fds;
        char buf[65536];
        for (;;) {
            fds.clear();
            fds.push_back({m_wake, POLLIN, 0});
            {
                std::lock_guard lock(m_mutex);
                for (const auto& p : m_pipes)
                    fds.push_back({p.fd(), POLLIN, 0});
            }
            // Bounded so that a lost wake-up costs a second at most.
            if (::poll(fds.data(), fds.size(), 1000) <= 0)
                continue;
            if (fds[0].revents) {
                std::uint64_t count;
                [[maybe_unused]] auto n = ::read(m_wake, &count, sizeof count);
            }
            std::lock_guard lock(m_mutex);
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0 || (n < 0 && (errno == EINTR || errno == EAGAIN)))
                    continue;
                for (auto it = m_pipes.begin(); it != m_pipes.end(); ++it)
                    if (it->fd() == fds[i].fd) {
                        m_pipes.erase(it); // closes it: every writer is gone
                        break;
                    }
            }
        }
    }

    int m_wake;
    std::mutex m_mutex;
    std::vector<Pipe> m_pipes; // only this thread closes them
};

} // namespace

void discard_until_closed(Pipe pipe)
{
    if (!pipe.is_open())
        return;
    static auto* drainer = new Drainer();
    drainer->add(std::move(pipe));
}

} // namespace tavrin::process::detail
