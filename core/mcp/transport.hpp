#pragma once
// The two ways of carrying JSON-RPC to an MCP server (a child's standard streams, or
// Streamable HTTP) behind one interface the session drives.
//
// Thread rules: a transport belongs to the one thread that drives its session. Every
// call is bounded by a Wait (deadline and stop request).

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

#include "base/error.hpp"
#include "base/json.hpp"
#include "mcp/jsonrpc.hpp"

namespace tavrin::mcp {

using SteadyTime = std::chrono::steady_clock::time_point;

struct Wait {
    SteadyTime deadline;
    std::stop_token stop;
    std::chrono::milliseconds bound{0}; // the length of the wait, for messages

    static Wait within(std::chrono::milliseconds bound, std::stop_token stop = {})
    {
        return Wait{std::chrono::steady_clock::now() + bound, std::move(stop), bound};
    }
    [[nodiscard]] bool expired() const { return std::chrono::steady_clock::now() >= deadline; }
    // Milliseconds left, at least 1.
    [[nodiscard]] std::chrono::milliseconds remaining() const;
};

// The code of a request's error when the server no longer knows the session it named
// (Streamable HTTP: 404 on a request with a session id). The transport has forgotten
// the session; a new handshake starts another.
inline constexpr int session_expired = 116; // ESTALE

// "no answer from the server within N ms" (code timed_out) and "cancelled" (code cancelled).
Error timed_out_error(const Wait& wait);
Error cancelled_error();

class Transport {
public:
    virtual ~Transport() = default;

    // Sends `message` (a request with `id`) and waits for its response. Requests of the
    // server that arrive meanwhile are answered (reply_to_request), its notifications
    // and stray responses are ignored. A JSON-RPC error response becomes an Error
    // with describe_error's text; an error with a null id counts as the response (the
    // session has one request outstanding at a time). An error with the code
    // session_expired says the session is gone.
    virtual Result<Json> request(const Json& message, const Json& id, const Wait& wait) = 0;

    // Sends a notification.
    virtual Result<void> notify(const Json& message, const Wait& wait) = 0;

    // The revision agreed in the handshake (Streamable HTTP sends it as a header).
    virtual void set_protocol_version(const std::string& version) { (void)version; }

    // Ends the session in order (stdio: end of input, a short wait, then the process
    // group is killed; HTTP: DELETE of the session). Failures are not reported.
    virtual void close(const Wait& wait) = 0;
};

} // namespace tavrin::mcp
