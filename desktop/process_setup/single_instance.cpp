/*
 * Lets one process per folder hold an flock and makes later starts talk to it over a Unix socket
 * in the same folder. A start calls acquire first; the holder may then call serve, whose thread
 * accepts one client at a time, checks its user and request line, and sends back what the
 * presenter returns. A start that finds the lock taken uses ask_to_present, the client side of the
 * same exchange, built on the same helpers for addresses, peer checks and bounded reads. Shutdown
 * runs the other way: the listener ends first, then the lock goes.
 */
#include "process_setup/single_instance.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "config/paths.hpp"
#include "process_setup/texts.hpp"

namespace tavrin::process_setup {

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path lock_path(const std::filesystem::path& folder)
{
    return folder / (std::string(texts::instance_name) + ".lock");
}

std::filesystem::path socket_path(const std::filesystem::path& folder)
{
    return folder / texts::present_socket;
}

// Refuses a path that would not fit with its terminating null: where sun_path has 108 bytes, 107
// characters pass and 108 do not.
bool fill_address(sockaddr_un& address, const std::filesystem::path& path)
{
    address = {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool same_user(int fd)
{
    ucred cred{};
    socklen_t size = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) == 0 && cred.uid == ::geteuid();
}

// Clamped at zero because poll takes a negative timeout as waiting forever. Part of a millisecond
// rounds down to 0, which makes poll only check.
int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads one line of at most `limit` bytes (with its line feed), until the peer closed
// or the deadline passed.
std::string read_line_bounded(int fd, size_t limit, Clock::time_point deadline)
{
    std::string got;
    char c;
    // One byte per read, so nothing after the line feed is consumed. On a close, error or timeout
    // the partial text is returned; callers compare the whole line, so a cut one matches nothing.
    while (got.size() < limit && !got.ends_with('\n')) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.push_back(c);
    }
    return got;
}

bool write_all(int fd, std::string_view data)
{
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a peer that has gone into an error return; a plain write would raise
        // SIGPIPE and could end the process. A short send continues with the rest.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void answer_one(int client, const std::function<Presence()>& present)
{
    if (!same_user(client))
        return;
    // Clients are served in turn, so a silent one holds up the others for about a second at most
    // while its request is awaited.
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    if (read_line_bounded(client, texts::present_request.size(), deadline) != texts::present_request)
        return;
    write_all(client, present() == Presence::tray ? texts::present_answer_tray : texts::present_answer_window);
}

} // namespace

std::filesystem::path instance_folder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls through. Both starts must arrive at the same folder,
    // or they never meet at the lock.
    if (runtime && runtime[0] == '/')
        return std::filesystem::path(runtime) / texts::instance_folder;
    return config::config_dir();
}

SingleInstance SingleInstance::acquire(const std::filesystem::path& folder)
{
    // The role begins as unprotected, so each early return below reports that no lock was taken.
    SingleInstance self;
    self.m_folder = folder;
    if (!create_dirs(folder, FileMode::secret))
        return self;
    const int fd = ::open(lock_path(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return self;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        self.m_role = InstanceRole::first;
        self.m_lock_fd = fd;
        return self;
    }
    // Read errno before close, which may overwrite it. EWOULDBLOCK alone means that someone else
    // holds the lock.
    self.m_role = errno == EWOULDBLOCK ? InstanceRole::already_running : InstanceRole::unprotected;
    ::close(fd);
    return self;
}

// The source's descriptors become -1, so its destructor neither closes them nor unlinks the
// socket. The listener captured the descriptor by value, not this object, so it can keep running
// through a move.
SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : m_role(other.m_role), m_folder(std::move(other.m_folder)), m_lock_fd(std::exchange(other.m_lock_fd, -1)),
      m_listen_fd(std::exchange(other.m_listen_fd, -1)), m_listener(std::move(other.m_listener))
{
}

SingleInstance::~SingleInstance()
{
    release();
}

void SingleInstance::release()
{
    // Must come before the lock is given up: otherwise a new first instance could bind its socket
    // and the unlink here would remove it.
    stop_serving();
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
    m_lock_fd = -1;
}

void SingleInstance::stop_serving()
{
    // Join before closing: the thread still polls this descriptor number, which could be reused
    // for another file once closed.
    if (m_listener.joinable()) {
        m_listener.request_stop();
        m_listener.join();
    }
    if (m_listen_fd >= 0) {
        ::close(m_listen_fd);
        m_listen_fd = -1;
        ::unlink(socket_path(m_folder).c_str());
    }
}

void SingleInstance::serve(std::function<Presence()> present)
{
    if (m_role != InstanceRole::first || m_listen_fd >= 0)
        return;
    sockaddr_un address{};
    const auto path = socket_path(m_folder);
    if (!fill_address(address, path))
        return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // We hold the lock, so a socket left here belongs to an instance that is gone.
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
        ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    m_listen_fd = fd;
    // The thread owns its copy of the presenter, so whatever that captures by reference must live
    // until stop_serving returns.
    m_listener = std::jthread([fd, present = std::move(present)](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd p{fd, POLLIN, 0};
            // Wakes every 100 ms to notice the stop.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            answer_one(client, present);
            ::close(client);
        }
    });
}

Result<Presence> SingleInstance::ask_to_present(const std::filesystem::path& folder, std::chrono::milliseconds timeout)
{
    sockaddr_un address{};
    if (!fill_address(address, socket_path(folder)))
        return fail("the socket path is too long");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return failf("socket: {}", std::strerror(errno));
    // Set before connecting, so time spent on connecting and sending shortens the wait for the
    // answer.
    const auto deadline = Clock::now() + timeout;
    const size_t longest = std::max(texts::present_answer_tray.size(), texts::present_answer_window.size());
    // Stays the result when the answer is cut short or is neither known text.
    Result<Presence> outcome = fail("no answer from the running instance");
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        outcome = failf("connect: {}", std::strerror(errno));
    } else if (!same_user(fd)) {
        outcome = fail("the socket belongs to another user");
    } else if (!write_all(fd, texts::present_request)) {
        outcome = fail("the request could not be sent");
    } else {
        const std::string answer = read_line_bounded(fd, longest, deadline);
        if (answer == texts::present_answer_tray)
            outcome = Presence::tray;
        else if (answer == texts::present_answer_window)
            outcome = Presence::window;
    }
    ::close(fd);
    return outcome;
}

} // namespace tavrin::process_setup
