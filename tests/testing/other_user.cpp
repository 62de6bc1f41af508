/*
 * Runs loopback clients and listeners in forked children that have given up root, so their sockets
 * belong to another uid. One pipe carries to the parent the bytes a child read from its peer; the
 * listener has a second one for its port. Both sides close the pipe ends they don't use, since a
 * reader sees the end only when the last write end is gone.
 */
#include "testing/other_user.hpp"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tavrin::testing {

namespace {

// In the child: drops to the other user, or ends the child.
void become_other_user()
{
    // Groups and gid go first, because after setuid the process no longer has the privilege to
    // change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(other_uid) != 0 || ::setuid(other_uid) != 0)
        ::_exit(121);
}

void write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // A write may take only part of the data: if 4 of 10 bytes went out, the next round starts
        // at byte 4 with 6 left.
        data += n;
        size -= static_cast<size_t>(n);
    }
}

sockaddr_in loopback(int port)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    return addr;
}

// Every read of `fd` until its end, handed to `take` (no allocation here: the child
// runs this after fork).
template<class Take>
void each_read(int fd, Take&& take)
{
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        take(buf, static_cast<size_t>(n));
    }
}

} // namespace

bool can_be_other_user()
{
    return ::geteuid() == 0;
}

std::optional<std::string> exchange_as_other_user(int port, const std::string& request)
{
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        become_other_user();
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr = loopback(port);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(1);
        // A byte first says the connection was made; the answer follows.
        write_all(report[1], "+", 1);
        write_all(fd, request.data(), request.size());
        ::alarm(20);
        // Unless the process handles SIGALRM, the alarm ends a child stuck here, which closes its
        // pipe end and releases the parent's read.
        each_read(fd, [&](const char* data, size_t n) { write_all(report[1], data, n); });
        ::_exit(0);
    }
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::nullopt;
    }
    std::string got;
    // Draining comes before waitpid: a child blocked on a full pipe would never exit.
    each_read(report[0], [&](const char* data, size_t n) { got.append(data, n); });
    ::close(report[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Without the leading "+" the child ended before it was connected. "+abc" gives "abc", and "+"
    // alone gives an empty string.
    if (got.empty() || got[0] != '+')
        return std::nullopt;
    return got.substr(1);
}

OtherUserListener::OtherUserListener(std::string answer, int port)
{
    int ready[2];
    int report[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        return;
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(report[0]);
        become_other_user();
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr = loopback(port);
        socklen_t len = sizeof addr;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ::_exit(1);
        int bound = ntohs(addr.sin_port);
        // Sent only after listen has succeeded, so a parent that has the port can connect at once.
        write_all(ready[1], reinterpret_cast<const char*>(&bound), sizeof bound);
        ::close(ready[1]);
        for (;;) {
            int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                continue;
            char buf[4096];
            char last[4] = {};
            for (bool blank = false; !blank;) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                write_all(report[1], buf, static_cast<size_t>(n));
                // The last four bytes carry over between reads, so a blank line split into
                // "\r\n\r" and "\n" is still found.
                for (ssize_t i = 0; i < n; ++i) {
                    last[0] = last[1];
                    last[1] = last[2];
                    last[2] = last[3];
                    last[3] = buf[i];
                    if (last[0] == '\r' && last[1] == '\n' && last[2] == '\r' && last[3] == '\n')
                        blank = true;
                }
            }
            write_all(c, answer.data(), answer.size());
            ::close(c);
        }
    }
    ::close(ready[1]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(ready[0]);
        ::close(report[0]);
        return;
    }
    m_pid = pid;
    m_report = report[0];
    int bound = 0;
    // If the child exits before reporting, read returns 0 and m_port stays 0, so ok() is false.
    if (::read(ready[0], &bound, sizeof bound) == static_cast<ssize_t>(sizeof bound))
        m_port = bound;
    ::close(ready[0]);
}

OtherUserListener::~OtherUserListener()
{
    // The guard matters: kill with the initial m_pid of -1 would signal every process it may
    // reach. The child never leaves its accept loop, so it is killed and then reaped.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (m_report >= 0)
        ::close(m_report);
}

std::string OtherUserListener::received()
{
    pollfd p{m_report, POLLIN, 0};
    char buf[4096];
    // The zero timeout takes only what is already in the pipe; m_seen keeps the bytes of earlier
    // calls.
    while (m_report >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
        ssize_t n = ::read(m_report, buf, sizeof buf);
        if (n <= 0)
            break;
        m_seen.append(buf, static_cast<size_t>(n));
    }
    return m_seen;
}

} // namespace tavrin::testing
