#pragma once
// A WebSocket client (RFC 6455) for ws:// and wss:// URLs.
//
// connect() resolves the host and tries every address it has in turn (so "localhost"
// reaches a server that listens on only one of 127.0.0.1 and ::1), runs TLS for wss
// (verified against the system's CA store, the host name checked), then the HTTP
// upgrade with no extra header and no subprotocol. A message split into fragments
// arrives joined; pings are answered and pongs dropped inside the layer; a close frame
// from the peer is answered and reported as the end of the stream.
//
// Every operation is bounded by its deadline and ends at once when the stop is
// requested. A connection whose operation timed out or was stopped is closed: later
// operations on it fail (receive_patiently's time-out excepted). Destroying a WebSocket
// drops the TCP connection at once, without a closing handshake.
//
// Failures are Errors with the layer's own text and a code: failure::timeout,
// failure::cancelled, ws_failure::closed (the peer ended the stream), 0 otherwise.
//
// Thread rules: one thread at a time uses a WebSocket (it is moved, not shared); the
// stop token may be triggered from any thread.

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/http_client.hpp"

namespace tavrin::net {

namespace ws_failure {
inline constexpr int closed = 1101; // a close frame arrived, or the stream ended cleanly
}

struct WsMessage {
    enum class Kind { text, binary };
    Kind kind = Kind::text;
    std::string data;
};

class WebSocket {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    static Result<WebSocket> connect(std::string_view url, Deadline deadline, std::stop_token stop = {});

    WebSocket(WebSocket&& other) noexcept;
    WebSocket& operator=(WebSocket&& other) noexcept;
    ~WebSocket();

    // One text message.
    Result<void> send_text(std::string_view text, Deadline deadline, std::stop_token stop = {});

    // The next data message, text or binary.
    Result<WsMessage> receive(Deadline deadline, std::stop_token stop = {});

    // Like receive, but the deadline is no failure and keeps the connection: it gives
    // nothing, and the read goes on in the background of later operations; the next
    // receive takes its message. Sending meanwhile is fine. A stop closes as always.
    Result<std::optional<WsMessage>> receive_patiently(Deadline deadline, std::stop_token stop = {});

    // The connection's socket descriptor, for checks of who is at the other end; -1
    // once the connection is closed. It stays the WebSocket's.
    int native_socket();

    struct Impl;

private:
    explicit WebSocket(std::unique_ptr<Impl> impl);
    Result<std::optional<WsMessage>> read(Deadline deadline, const std::stop_token& stop, bool patient);
    std::unique_ptr<Impl> m_impl;
};

// The parts of a ws:// or wss:// URL (exposed for tests).
struct WsUrl {
    bool secure = false;
    std::string host;   // IPv6 without brackets
    std::string port;   // decimal; the scheme's default when the URL names none
    std::string target; // path and query, "/" when empty; the fragment is dropped
};
Result<WsUrl> parse_ws_url(std::string_view url);

} // namespace tavrin::net
