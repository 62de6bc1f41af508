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
    Json input_schema;       // as reported (null when absent), keys in ascending byte order
};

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
    explicit McpSession(std::unique_ptr<Transport> transport);
    McpSession(McpSession&&) noexcept;
    McpSession& operator=(McpSession&&) noexcept;
    ~McpSession();

    // initialize (with the first known revision, no capabilities and the client's name
    // and version), then notifications/initialized.
    Result<void> initialize(const Wait& wait);

    // tools/list, page after page until no cursor comes back.
    Result<std::vector<ListedTool>> list_tools(const Wait& wait);

    Result<CallResult> call_tool(std::string_view name, Json arguments, const Wait& wait);

    // An orderly end; failures are ignored.
    void close(const Wait& wait);

    [[nodiscard]] const std::string& protocol_version() const { return m_version; }

private:
    Result<Json> request(std::string_view method, Json params, const Wait& wait);

    std::unique_ptr<Transport> m_transport;
    std::int64_t m_next_id = 1;
    std::string m_version;
};

} // namespace tavrin::mcp
