#pragma once
// The texts of the settings view and the settings, account and MCP server commands,
// shared by the code and its tests. The profile operations' own refusals are the
// settings store's (config/texts.hpp).

#include <string_view>

namespace tavrin::app::texts {

// What a secret shows instead of its middle, and instead of itself when short or unset.
inline constexpr std::string_view mask_bullets = "••••";

// save_config.
inline constexpr std::string_view unknown_config_key =
    "Unknown config key: {}. Valid keys: api_base, api_token, llm_provider, llm_api_base, llm_api_key, llm_model, "
    "max_iterations, work_dir, sediment_visibility";
inline constexpr std::string_view max_iterations_not_a_number = "max_iterations must be a number";
inline constexpr std::string_view bad_sediment_visibility = "sediment_visibility must be personal or explore (got {})";

// MCP server commands.
inline constexpr std::string_view mcp_server_not_found = "找不到 MCP 服务：{}";
inline constexpr std::string_view authorization_header = "Authorization";
inline constexpr std::string_view authorization_header_lower = "authorization";
inline constexpr std::string_view bearer_prefix = "Bearer ";

} // namespace tavrin::app::texts

namespace tavrin::app::texts {

// import_mcp_servers.
inline constexpr std::string_view import_bad_json = "JSON 无效：{}";
inline constexpr std::string_view import_root_not_object = "根节点须为 JSON 对象";
inline constexpr std::string_view import_no_server_map =
    "需要 mcpServers（或 servers）对象，格式与 Cursor / Claude 一致";
inline constexpr std::string_view import_blank_id = "服务 id 不能为空";
inline constexpr std::string_view import_not_object = "服务「{}」须为对象";
inline constexpr std::string_view import_bad_transport = "不支持的传输方式：{}（须为 stdio / http / sse）";
inline constexpr std::string_view import_no_target = "服务「{}」须提供 command（stdio）或 url（HTTP）";
inline constexpr std::string_view import_remote_without_url = "服务「{}」为远程传输，须提供 url";
inline constexpr std::string_view import_stdio_without_command = "服务「{}」为 stdio，须提供 command";
inline constexpr std::string_view import_nothing_found = "未找到任何 MCP 服务";

// test_mcp_server.
inline constexpr std::string_view mcp_test_passed = "MCP 连接成功 · {} · 可用工具 {} 个";

// test_connection.
inline constexpr std::string_view model_test_no_key = "请先填写 API Key";
inline constexpr std::string_view model_test_send_failed = "模型连接失败: {}";
inline constexpr std::string_view model_test_bad_key = "API Key 无效，请检查后重试";
inline constexpr std::string_view model_test_bad_model = "模型名称不可用，请更换后重试";
inline constexpr std::string_view model_test_http_status = "模型连接失败（HTTP {}）";
inline constexpr std::string_view model_test_prompt = "say ok";

} // namespace tavrin::app::texts
