#pragma once
// One initialized MCP client session over a transport: the handshake, the paged tool
// list and tool calls. The session is used for one operation and then closed (or,
// after a failure, dropped, which ends a child process with it).
//
// Thread rules: one thread drives a session; it may move between threads while idle.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "mcp/transport.hpp"

namespace tavrin::mcp {

// Protocol revisions whose initialize, tools/list and tools/call this client reads.
// The first is the one it asks for.
const std::vector<std::string>& known_protocol_revisions();

struct ListedTool {
    std::string name;
    std::string description; // empty when the server sent none
    // As reported, keys in ascending byte order; an empty object schema when the server
    // sent none (a model service refuses a tool whose parameters are null).
    Json input_schema;
    // execution.taskSupport is "required": only a client with tasks can call it.
    bool needs_task = false;
};

// {"properties":{},"type":"object"}: the schema of a tool that takes no arguments.
Json empty_object_schema();

// What a tools/call result holds for the client: its content items as sent (free JSON)
// and its error flag. Structured content and annotations are not read.
struct CallResult {
    std::vector<Json> content;
    bool is_error = false;
};

// Readers of the server's results, exposed for tests. Errors name the fault.
Result<std::vector<ListedTool>> read_tool_page(const Json& result, std::optional<std::string>& next_cursor);
Result<CallResult> read_call_result(const Json& result);

class McpSession {
public:
    // `cancel_bound` limits telling the server that a request was given up.
    explicit McpSession(std::unique_ptr<Transport> transport,
                        std::chrono::milliseconds cancel_bound = std::chrono::milliseconds(2000));
    McpSession(McpSession&&) noexcept;
    McpSession& operator=(McpSession&&) noexcept;
    ~McpSession();

    // initialize (with the first known revision, no capabilities and the client's name
    // and version), then notifications/initialized. When the server no longer knows the
    // session at the notification, the handshake is made once more.
    Result<void> initialize(const Wait& wait);

    // tools/list, page after page until no cursor comes back.
    Result<std::vector<ListedTool>> list_tools(const Wait& wait);

    Result<CallResult> call_tool(std::string_view name, Json arguments, const Wait& wait);

    // An orderly end; failures are ignored.
    void close(const Wait& wait);

    // A request after the handshake that timed out or was stopped is told to the server
    // with notifications/cancelled (the reason included) before the error comes back.
    // A request whose session the server no longer knows starts a new session and is
    // sent once more.

private:
    // initialize and notifications/initialized, once.
    Result<void> handshake(const Wait& wait);
    Result<Json> request(std::string_view method, Json params, const Wait& wait);
    // One send of `message` under the next id.
    Result<Json> send_request(Json& message, std::string_view method, const Wait& wait);

    std::unique_ptr<Transport> m_transport;
    std::chrono::milliseconds m_cancel_bound;
    std::int64_t m_next_id = 1;
    std::string m_version;
};

} // namespace tavrin::mcp
