/*
 * Plays the browser's part in the sign-in tests. Opening a connect URL records it, picks out the
 * callback port and the state, and starts the script on a thread of its own, so the sign-in can go
 * on to listen. The script sends raw bytes to that port and splits what comes back into status and
 * body. The list of URLs and the threads are shared with the test's thread under one mutex.
 */
#include "browser_stub.hpp"

#include <cstring>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tavrin::app::test {

std::optional<std::string> raw_exchange(int port, const std::string& request, std::chrono::milliseconds hold)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    // Limits each recv to 20 s, so a server that stays silent cannot hang the test.
    timeval tv{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    if (hold.count() > 0) {
        // Waiting for the server rather than a fixed time: a late request then comes after
        // the server gave up on reading, however slowly either side is scheduled.
        pollfd p{fd, POLLIN, 0};
        (void)::poll(&p, 1, static_cast<int>(hold.count()));
    }
    // The server may have closed already after a long hold. MSG_NOSIGNAL then turns the SIGPIPE
    // that would end the test process into a plain error, and an answer sent earlier can still be
    // read.
    if (!request.empty())
        (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    while (true) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // 0 is the server's close, a negative value a timeout or an error. Either way, what has
        // come so far is returned, possibly "".
        if (n <= 0)
            break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

ConnectTarget parse_connect_url(const std::string& url)
{
    ConnectTarget out;
    auto connect = url.find("/tavrin/connect?");
    out.site = url.substr(0, connect);
    const std::string port_key = "callback=http%3A%2F%2F127.0.0.1%3A";
    if (auto p = url.find(port_key); p != std::string::npos)
        out.port = std::atoi(url.c_str() + p + port_key.size());
    // Takes all the rest of the URL, which works because the state is its last parameter.
    if (auto s = url.find("&state="); s != std::string::npos)
        out.state = url.substr(s + 7);
    return out;
}

RawAnswer split_answer(const std::string& answer)
{
    RawAnswer out;
    if (answer.rfind("HTTP/1.1 ", 0) != 0)
        return out;
    // "HTTP/1.1 " is 9 characters long, so the number starts at index 9.
    out.status = std::atoi(answer.c_str() + 9);
    if (auto end = answer.find("\r\n\r\n"); end != std::string::npos)
        out.body = answer.substr(end + 4);
    return out;
}

ScriptedBrowser::~ScriptedBrowser()
{
    finish();
}

void ScriptedBrowser::finish()
{
    // The threads are taken out under the lock but joined without it, so a script that calls
    // opened() while it runs cannot deadlock.
    std::vector<std::thread> running;
    {
        std::lock_guard lock(m_mutex);
        running.swap(m_threads);
    }
    // Bounded: every exchange of a script gives up after 20 s.
    for (auto& t : running)
        if (t.joinable())
            t.join();
}

Result<void> ScriptedBrowser::open(const std::string& target)
{
    {
        std::lock_guard lock(m_mutex);
        // Recorded before failure is looked at, so failed attempts count as well.
        m_opened.push_back(target);
        if (!failure && m_script)
            m_threads.emplace_back([this, target] { m_script(parse_connect_url(target)); });
    }
    m_cv.notify_all();
    if (failure)
        return fail(*failure);
    return {};
}

std::vector<std::string> ScriptedBrowser::opened()
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

bool ScriptedBrowser::wait_opened(std::size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // The condition is checked before the first wait too, so URLs opened earlier count.
    return m_cv.wait_for(lock, timeout, [&] { return m_opened.size() >= count; });
}

} // namespace tavrin::app::test
