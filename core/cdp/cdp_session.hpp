#pragma once
// The DevTools client: its settings, one open session, and the operations on it.
//
//   cdp_connect           attaches to the first page target of the browser on the
//                         DevTools port when a socket of our own user listens there (its
//                         WebSocket, which must be our own user's too); otherwise to the
//                         first page of the browser this process started over a private
//                         pipe (started with a private profile when none runs). Then it
//                         enables the Runtime, Page and DOM domains (ids 1, 2, 3).
//                         Loopback ports are open to every local user: nothing of another
//                         user's is used, and nothing we start listens on one.
//   cdp_send              one command and the reply that carries its id.
//   cdp_mouse_event       one synthetic mouse event; never fails.
//   cdp_runtime_evaluate  evaluates an expression and gives its value as text.
//
// Every wait is bounded (CdpBounds) and ends at once when the session's stop token
// fires ("cancelled", code error_code::cancelled). A command that timed out or was
// cancelled leaves the session's connection closed.
//
// Thread rules: a session belongs to the one tool call that opened it; it is moved, never
// shared, and its commands run one after another on the calling thread (blocking it).
// cdp_connect may run on several threads at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "net/websocket.hpp"

namespace tavrin::tools {

struct CdpBounds {
    std::chrono::milliseconds probe_connect{2000};
    std::chrono::milliseconds list{10000};
    std::chrono::milliseconds handshake{10000};
    std::chrono::milliseconds reply{30000};
};

// Where and how the client finds the browser. The product uses the defaults; tests and
// the probe replace parts of it.
struct CdpSettings {
    std::uint16_t port = 9222;
    // Tried in order; the first that exists is started.
    std::vector<std::filesystem::path> chrome_locations{"/usr/bin/chromium", "/usr/bin/chromium-browser",
                                                        "/usr/bin/google-chrome", "/usr/bin/google-chrome-stable"};
    // When none of them exists: these names, in order, in the folders of the search
    // path (none: PATH), where an executable file of that name counts.
    std::vector<std::string> chrome_names{"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"};
    std::optional<std::string> chrome_search_path;
    // The browser's private profile; none: "tavrin-chrome-cdp" in the local data folder.
    std::optional<std::filesystem::path> profile_folder;
    // How long a browser we started has to answer its first command on the pipe.
    std::chrono::milliseconds start_bound{15000};
    CdpBounds bounds;
};

// One entry of the target list.
struct TargetInfo {
    std::string ws_url;      // "webSocketDebuggerUrl"
    std::string title;       // "title"
    std::string url;         // "url"
    std::string target_type; // "type"
};

namespace cdp_detail {
class PipeBrowser;
}

// The connection a session's commands travel on: the WebSocket of a page target, or a
// page session of the browser we started, on its pipe. Its operations keep the
// WebSocket's contract (net/websocket.hpp): bounded, stop-aware, the same error codes,
// and a time-out or a stop closes it. Dropping it closes the WebSocket at once or
// detaches the page session.
class CdpLink {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    explicit CdpLink(net::WebSocket ws);
    CdpLink(std::shared_ptr<cdp_detail::PipeBrowser> browser, std::string session_id);
    CdpLink(CdpLink&&) noexcept;
    CdpLink& operator=(CdpLink&&) noexcept;
    ~CdpLink();

    Result<void> send_text(std::string_view text, Deadline deadline, std::stop_token stop = {});
    Result<net::WsMessage> receive(Deadline deadline, std::stop_token stop = {});
    Result<std::optional<net::WsMessage>> receive_patiently(Deadline deadline, std::stop_token stop = {});

    // The page session's id on the pipe (every command names it); empty on a WebSocket.
    [[nodiscard]] const std::string& session_id() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// One open connection to one page target.
struct CdpSession {
    CdpLink link;
    std::uint64_t next_id = 1; // the id of the next command
    std::chrono::milliseconds reply_bound{30000};
    std::stop_token stop; // the tool call's cancel request
};

Result<CdpSession> cdp_connect(const CdpSettings& settings, std::stop_token stop = {});

// The whole reply object. Errors: "CDP WebSocket closed", "CDP WebSocket error: {}",
// "CDP {method}: {message}", "CDP {method}: no reply within {} s", the JSON parser's
// text for a message that is no JSON, the WebSocket layer's text for a failed send.
Result<Json> cdp_send(CdpSession& session, std::string_view method, const Json& params);

void cdp_mouse_event(CdpSession& session, std::string_view type, double x, double y);

// The value as pretty JSON, "undefined", or "JS error: {}" for a script that threw.
Result<std::string> cdp_runtime_evaluate(CdpSession& session, std::string_view expression);

// The endpoint's target list, read from "http://localhost:{port}/json" as cdp_connect
// reads it (with its failure texts).
Result<std::vector<TargetInfo>> cdp_target_list(std::uint16_t port, std::chrono::milliseconds bound,
                                                std::stop_token stop = {});

// The target list as read from the endpoint's JSON text; every entry must be complete.
Result<std::vector<TargetInfo>> parse_target_list(std::string_view body);

// The list's text form used in the "No debuggable page found" message.
std::string targets_text(const std::vector<TargetInfo>& targets);

// A text in double quotes with the escapes of that text form.
std::string quoted_text(std::string_view text);

// The value at a path of object members of a reply, or null when some step is missing.
const Json* member_at(const Json& value, std::initializer_list<const char*> path);

} // namespace tavrin::tools
