#pragma once
// Internal to the DevTools client: a browser this process started with
// --remote-debugging-pipe. Its DevTools speak over two pipes only we hold (the browser
// reads descriptor 3 and writes descriptor 4; each message is JSON ended by a NUL), so
// no other local user can reach it, as any could reach a DevTools port. The browser
// quits when our ends close.
//
// One reader thread routes what arrives: a message with a "sessionId" to that page
// session's inbox, a reply without one to the browser-level call that carries its id;
// everything else (browser events) is dropped. When the browser's end closes, every
// inbox is closed and the browser counts as gone.
//
// Thread rules: any thread may call anything; writes are serialised by one lock, held
// for one message's write (bounded by its deadline).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "process/child.hpp"

namespace tavrin::tools::cdp_detail {

using Deadline = std::chrono::steady_clock::time_point;

// Messages for one receiver, in arrival order.
class PipeInbox {
public:
    void push(std::string message);
    void close();
    // The next message; none when the deadline came first. Errors: net::ws_failure::closed
    // once closed and empty, net::failure::cancelled when `stop` fired.
    Result<std::optional<std::string>> pop(Deadline deadline, const std::stop_token& stop);

private:
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    std::deque<std::string> m_messages;
    bool m_closed = false;
};

class PipeBrowser {
public:
    // Starts `program` detached with the pipes as its descriptors 3 and 4.
    static Result<std::shared_ptr<PipeBrowser>> start(const std::filesystem::path& program,
                                                      const std::vector<std::string>& args);
    ~PipeBrowser();
    PipeBrowser(const PipeBrowser&) = delete;
    PipeBrowser& operator=(const PipeBrowser&) = delete;

    [[nodiscard]] bool alive() const;

    // One message onto the pipe (a NUL is added). Errors as the WebSocket layer's:
    // failure::timeout, failure::cancelled, ws_failure::closed.
    Result<void> send(std::string_view text, Deadline deadline, const std::stop_token& stop);

    // A browser-level command and its whole reply; "CDP {method}: {message}" for an error
    // reply, the link's errors otherwise.
    Result<Json> call(std::string_view method, const Json& params, Deadline deadline, const std::stop_token& stop);

    // The inbox of an attached page session, and its end (the session is detached).
    std::shared_ptr<PipeInbox> open_session(const std::string& session_id);
    void close_session(const std::string& session_id);

private:
    PipeBrowser(int to_browser, int from_browser);
    void read_loop(const std::stop_token& stop);
    void route(std::string message);
    void closed();

    process::Pipe m_to;   // our write end: the browser's descriptor 3
    process::Pipe m_from; // our read end: the browser's descriptor 4
    std::mutex m_write;
    mutable std::mutex m_routes;
    bool m_alive = true;
    std::uint64_t m_next_call = 1;
    std::map<std::string, std::shared_ptr<PipeInbox>> m_sessions;
    std::map<std::uint64_t, std::shared_ptr<PipeInbox>> m_calls;
    std::jthread m_reader;
};

} // namespace tavrin::tools::cdp_detail
