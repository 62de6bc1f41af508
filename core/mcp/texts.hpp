#pragma once
// The MCP client's own texts: messages that reach the user or the model unchanged,
// and the protocol's fixed names.

#include <cstddef>

namespace tavrin::mcp::texts {

inline constexpr const char* unsupported_transport = "不支持的传输方式：{}";
inline constexpr const char* stdio_missing_command = "stdio 服务缺少命令";
inline constexpr const char* stdio_spawn_failed = "启动 MCP 进程失败（检查命令、参数、环境变量与 PATH）: {}";
inline constexpr const char* stdio_connect_failed = "连接 MCP(stdio) 失败: {}";
inline constexpr const char* http_missing_url = "远程服务缺少地址";
inline constexpr const char* http_bad_header_name = "无效请求头名 {}: {}";
inline constexpr const char* http_bad_header_value = "无效请求头值 {}: {}";
inline constexpr const char* http_connect_failed =
    "连接 MCP({}) 失败: {}（须为 Streamable HTTP；纯旧版 SSE 端点可能不兼容）";
inline constexpr const char* list_failed = "tools/list 失败: {}";
inline constexpr const char* call_failed = "tools/call 失败: {}";
// Logged at warn, with the start of the line.
inline constexpr const char* skipped_line = "MCP server {} wrote a line that is not JSON; skipped: {}";
inline constexpr size_t skipped_line_shown = 200; // bytes of the line in that message
// Logged at debug, as the line above: JSON, but no JSON-RPC message (a server's own log).
inline constexpr const char* skipped_non_message =
    "MCP server {} wrote a line that is not a JSON-RPC message; skipped: {}";
// Logged at warn: an error answer without a request id while none was outstanding.
inline constexpr const char* stray_error = "MCP server {} sent an error without a request id: {}";
// Logged at info: a tool the client cannot call (it has no task support).
inline constexpr const char* tool_needs_tasks = "MCP server {} tool {} left out: it can only be called as a task";
// The reasons sent with notifications/cancelled.
inline constexpr const char* cancel_reason_stopped = "the client stopped the request";
inline constexpr const char* cancel_reason_timed_out = "the client stopped waiting after {} ms";
inline constexpr const char* error_without_content = "MCP tool reported an error (no content)";

inline constexpr const char* header_name_reason = "invalid HTTP header name";
inline constexpr const char* header_value_reason = "failed to parse header value";
inline constexpr const char* label_http = "HTTP";
inline constexpr const char* label_sse = "SSE/HTTP";

// The log target of the MCP client (the hosted platform's REST client logs under "tavrin::mcp").
inline constexpr const char* log_target = "tavrin::mcp_protocol";

inline constexpr const char* protocol_revision = "2025-11-25";
inline constexpr const char* client_name = "tavrin";
inline constexpr const char* client_version = "0.1.0";

} // namespace tavrin::mcp::texts
