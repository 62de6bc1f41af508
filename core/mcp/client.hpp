#pragma once
// The MCP client's operations on one configured server. Every operation opens its own
// session (a child process or an HTTP session), performs the handshake, does its one
// job and closes the session again; nothing survives from one operation to the next.
//
// Every step is bounded (McpLimits). On a time-out or a stop request the session is
// dropped, which kills a child's whole process group.
//
// Thread rules: blocking; runs on the caller's thread. Operations share no state, so
// any number may run at once on different threads.

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/launch.hpp"
#include "mcp/session.hpp"

namespace tavrin::config {
struct McpServerProfile;
}

namespace tavrin::mcp {

// One tool as a server lists it.
struct McpToolInfo {
    std::string server_id;   // the profile's id, unchanged
    std::string name;        // as the server reported it
    std::string description; // empty when the server sent none
    Json input_schema;

    bool operator==(const McpToolInfo&) const = default;
};

struct McpLimits {
    std::chrono::milliseconds connect{30000}; // start, handshake and (for a listing) tools/list
    std::chrono::milliseconds call{300000};   // one tools/call
    std::chrono::milliseconds close{2000};    // a child's own end after its input closed; the DELETE
};

struct McpOptions {
    McpLimits limits;
    std::stop_token stop;
    // How a stdio command becomes a process; the host's rules when null.
    const LaunchPlatform* platform = nullptr;
};

// Open a session over the profile's transport ("stdio", "http" or "sse", compared
// byte for byte) and perform the handshake. Errors are the user-facing texts.
Result<McpSession> open_mcp_session(const config::McpServerProfile& profile, const Wait& wait,
                                    const McpOptions& options = {});
Result<McpSession> connect_stdio_session(const config::McpServerProfile& profile, const Wait& wait,
                                         const McpOptions& options = {});
Result<McpSession> connect_http_session(const config::McpServerProfile& profile, const Wait& wait,
                                        const McpOptions& options = {});

// The configured request headers, checked one at a time in the map's order; names
// that differ only in case keep one of them.
Result<HeaderList> checked_http_headers(const config::McpServerProfile& profile);

// Lists every tool of the server, page after page, in the server's order. A tool that
// can only be called as a task is left out with an info line.
Result<std::vector<McpToolInfo>> connect_mcp_server(const config::McpServerProfile& profile,
                                                    const McpOptions& options = {});

// The arguments object a tools/call carries: null gives {}, an object is sent as it is,
// any other value is wrapped as {"value": …}. Taken by value: a schema-sized object
// is moved through, not copied.
Json mcp_call_arguments(Json arguments);

// The outcome of one tool call: every failure is a failed outcome with its message.
struct McpCallOutcome {
    bool success = false;
    std::string output;

    bool operator==(const McpCallOutcome&) const = default;
};

// Calls `tool_name` (the server's own name) over a fresh session.
McpCallOutcome call_mcp_tool(const config::McpServerProfile& profile, std::string_view tool_name, Json arguments,
                             const McpOptions& options = {});

// The content items joined by "\n": a text item's text, any other item one diagnostic
// line naming its kind and showing its fields. Empty content: the no-content error
// text when is_error, else "".
std::string mcp_result_text(const CallResult& result);

} // namespace tavrin::mcp
