/*
 * Runs the DevTools exchange with a started browser over two pipes. A command is written on the
 * caller's thread under m_write, while the reader thread cuts the incoming bytes into messages and
 * puts each into the inbox of the page session or call it belongs to, where the receiver waits in
 * pop. m_routes guards the inbox maps, the call counter and m_alive. It may be taken while m_write
 * is held, as send does through alive, but m_write must not be taken while m_routes is held, or
 * two threads could block each other.
 */
#include "cdp/pipe_browser.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cdp/cdp_texts.hpp"
#include "net/http_client.hpp"
#include "net/websocket.hpp"
#include "platform/opener.hpp"

namespace tavrin::tools::cdp_detail {

namespace {

// Carries the WebSocket layer's code, so callers can treat a lost pipe and a lost WebSocket alike.
Error closed_error()
{
    return Error(cdp_texts::ws_closed, net::ws_failure::closed);
}

Error cancelled_error()
{
    return Error(cdp_texts::cancelled, net::failure::cancelled);
}

// A pipe with both ends at 10 or above (see platform::HandedFd), close-on-exec.
Result<std::pair<int, int>> high_pipe()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(Error::from_errno(errno));
    int out[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
        // Takes the lowest free descriptor from 10 upwards, so an end cannot already sit on 3 or
        // 4, the numbers the browser's ends must get. The original is closed whether or not the
        // copy succeeded.
        out[i] = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 10);
        ::close(fds[i]);
    }
    if (out[0] < 0 || out[1] < 0) {
        int err = errno;
        for (int fd : out)
            if (fd >= 0)
                ::close(fd);
        return fail(Error::from_errno(err));
    }
    return std::pair{out[0], out[1]};
}

} // namespace

void PipeInbox::push(std::string message)
{
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(std::move(message));
    }
    m_cv.notify_all();
}

void PipeInbox::close()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_cv.notify_all();
}

Result<std::optional<std::string>> PipeInbox::pop(Deadline deadline, const std::stop_token& stop)
{
    std::unique_lock lock(m_mutex);
    // Wakes for a message, for close, for the stop token or at the deadline. The checks after it
    // set the precedence: a stop wins even over a waiting message, and messages that arrived
    // before close are still handed out before the closed error.
    m_cv.wait_until(lock, stop, deadline, [&] { return !m_messages.empty() || m_closed; });
    if (stop.stop_requested())
        return fail(cancelled_error());
    if (!m_messages.empty()) {
        std::string message = std::move(m_messages.front());
        m_messages.pop_front();
        return std::optional<std::string>(std::move(message));
    }
    if (m_closed)
        return fail(closed_error());
    // Nothing arrived in time: an empty optional, not an error, so the caller decides what a
    // time-out means.
    return std::optional<std::string>();
}

Result<std::shared_ptr<PipeBrowser>> PipeBrowser::start(const std::filesystem::path& program,
                                                        const std::vector<std::string>& args)
{
    auto to = TRY(high_pipe()); // we write, the browser reads
    // Not wrapped in TRY, because an early return here would leave the first pipe's two ends open.
    auto from = high_pipe();    // the browser writes, we read
    if (!from) {
        ::close(to.first);
        ::close(to.second);
        return fail(from.error());
    }
    // A bare name would be looked up on PATH; a location is always a path.
    std::string path = program.string();
    if (path.find('/') == std::string::npos)
        path = "./" + path;
    auto started = platform::spawn_detached_with(path, args, {{to.first, 3}, {from->second, 4}});
    // Only the browser keeps its ends: our read end sees the end of the stream when it goes.
    ::close(to.first);
    ::close(from->second);
    if (!started) {
        ::close(to.second);
        ::close(from->first);
        return fail(started.error());
    }
    return std::shared_ptr<PipeBrowser>(new PipeBrowser(to.second, from->first));
}

PipeBrowser::PipeBrowser(int to_browser, int from_browser) : m_to(to_browser), m_from(from_browser)
{
    // Started in the body, when the pipes, locks and maps that read_loop uses have all been
    // constructed.
    m_reader = std::jthread([this](std::stop_token stop) { read_loop(stop); });
}

PipeBrowser::~PipeBrowser()
{
    // The reader uses this object's members, so it has to end before they are destroyed.
    m_reader.request_stop();
    if (m_reader.joinable())
        m_reader.join();
}

bool PipeBrowser::alive() const
{
    std::lock_guard lock(m_routes);
    return m_alive;
}

Result<void> PipeBrowser::send(std::string_view text, Deadline deadline, const std::stop_token& stop)
{
    std::string message(text);
    // The NUL marks the end of the message for the browser. JSON text escapes control characters,
    // so none occurs inside it.
    message.push_back('\0');
    // Held for the whole write so that messages from two threads do not mix. The wait for this
    // lock itself is not limited by the deadline.
    std::lock_guard lock(m_write);
    if (!alive())
        return fail(closed_error());
    switch (m_to.write_all(message, deadline, stop)) {
    case process::IoStatus::ok:
        return {};
    case process::IoStatus::stopped:
        return fail(cancelled_error());
    case process::IoStatus::timed_out:
        return fail(Error("timed out", net::failure::timeout));
    default:
        return fail(closed_error()); // the browser is gone
    }
}

Result<Json> PipeBrowser::call(std::string_view method, const Json& params, Deadline deadline,
                               const std::stop_token& stop)
{
    // The inbox is registered before the command is sent; otherwise a quick reply would find no
    // entry in route and be dropped.
    auto inbox = std::make_shared<PipeInbox>();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_routes);
        if (!m_alive)
            return fail(closed_error());
        id = m_next_call++;
        m_calls.emplace(id, inbox);
    }
    // Removes the entry on every way out, including a failed send or a time-out. A reply that
    // comes later finds no inbox and is dropped.
    struct Forget {
        PipeBrowser& self;
        std::uint64_t id;
        ~Forget()
        {
            std::lock_guard lock(self.m_routes);
            self.m_calls.erase(id);
        }
    } forget{*this, id};

    Json command = Json::object();
    command["id"] = id;
    command["method"] = std::string(method);
    command["params"] = params;
    TRY(send(dump_json(command), deadline, stop));
    auto message = TRY(inbox->pop(deadline, stop));
    if (!message)
        return fail(Error("timed out", net::failure::timeout));
    Json reply = TRY(parse_json(*message));
    // An error object with the message "No target" for the method M gives "CDP M: No target". An
    // error that is no object, or whose message is no string, gives the fallback text.
    if (auto error = reply.find("error"); error != reply.end()) {
        auto text = error->is_object() ? error->find("message") : error->end();
        std::string why = error->is_object() && text != error->end() && text->is_string()
                              ? text->get<std::string>()
                              : cdp_texts::unknown_cdp_error;
        return failf(fmt::runtime(cdp_texts::command_failed), method, why);
    }
    return reply;
}

std::shared_ptr<PipeInbox> PipeBrowser::open_session(const std::string& session_id)
{
    auto inbox = std::make_shared<PipeInbox>();
    std::lock_guard lock(m_routes);
    // With the browser gone the inbox is handed out already closed, so pop fails at once instead
    // of waiting for its deadline. Messages that name this session before it is registered here
    // are dropped by route.
    if (!m_alive)
        inbox->close();
    else
        m_sessions[session_id] = inbox;
    return inbox;
}

void PipeBrowser::close_session(const std::string& session_id)
{
    {
        // This block ends before the detach command is sent, because send takes m_routes again
        // through alive. A session already removed, by an earlier call or by closed, returns here
        // and sends nothing.
        std::lock_guard lock(m_routes);
        auto it = m_sessions.find(session_id);
        if (it == m_sessions.end())
            return;
        it->second->close();
        m_sessions.erase(it);
    }
    // The browser drops the session; its answer is of no interest.
    Json detach = Json::object();
    // Calls are numbered from 1, so the reply to id 0 matches no waiting call.
    detach["id"] = 0;
    detach["method"] = "Target.detachFromTarget";
    detach["params"] = Json{{"sessionId", session_id}};
    (void)send(dump_json(detach), std::chrono::steady_clock::now() + std::chrono::seconds(1), {});
}

void PipeBrowser::route(std::string message)
{
    // Parsed only to find the receiver; the inbox gets the original text and its reader parses it
    // again.
    auto value = parse_json(message);
    if (!value || !value->is_object())
        return;
    std::lock_guard lock(m_routes);
    // A message with a session id is never matched against m_calls. Page sessions also number
    // their commands from 1, so their reply 1 could otherwise end a browser-level call with id 1.
    if (auto session = value->find("sessionId"); session != value->end()) {
        if (!session->is_string())
            return;
        if (auto it = m_sessions.find(session->get<std::string>()); it != m_sessions.end())
            it->second->push(std::move(message));
        return;
    }
    auto id = value->find("id");
    if (id == value->end() || !id->is_number_unsigned())
        return;
    if (auto it = m_calls.find(id->get<std::uint64_t>()); it != m_calls.end())
        it->second->push(std::move(message));
}

void PipeBrowser::closed()
{
    std::lock_guard lock(m_routes);
    m_alive = false;
    // Wakes everyone who waits in pop. m_calls is not cleared because each call removes its own
    // entry.
    for (auto& [id, inbox] : m_sessions)
        inbox->close();
    for (auto& [id, inbox] : m_calls)
        inbox->close();
    m_sessions.clear();
}

void PipeBrowser::read_loop(const std::stop_token& stop)
{
    // Keeps the unfinished tail between reads. If it holds {"id":1}, a NUL and {"id", the first 8
    // bytes are routed, 9 are erased, and {"id" waits for the rest.
    std::string pending;
    while (!stop.stop_requested()) {
        auto status = m_from.read_some(pending, 65536, std::nullopt, stop);
        if (status == process::IoStatus::timed_out)
            continue;
        if (status != process::IoStatus::ok)
            break; // the browser's end closed (it is gone), or we are ending
        for (size_t nul = pending.find('\0'); nul != std::string::npos; nul = pending.find('\0')) {
            route(pending.substr(0, nul));
            pending.erase(0, nul + 1);
        }
    }
    closed();
}

} // namespace tavrin::tools::cdp_detail
