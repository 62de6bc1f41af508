#pragma once
// The hosted platform client's own texts and names, shared by the code and its tests.

#include <string_view>

namespace tavrin::hosted::texts {

// The log target is part of the output users filter on, so it keeps its name.
inline constexpr std::string_view log_target = "tavrin::mcp";
inline constexpr std::string_view commands_log_target = "tavrin_desktop::commands";

// Errors of the client.
inline constexpr std::string_view not_authenticated = "not authenticated — run `tavrin login` first";
inline constexpr std::string_view api_error = "API error {}: {}";
inline constexpr std::string_view request_failed = "request failed: {}";
inline constexpr std::string_view invalid_token = "invalid token: {}";
inline constexpr std::string_view bad_header_value = "failed to parse header value";
inline constexpr std::string_view plain_http_token = "refusing to send the API token over plain http to {}";
inline constexpr std::string_view parse_failed = "failed to parse API response: {} — body: {}";
inline constexpr std::string_view missing_data = "API response missing 'data' field: {}";
inline constexpr std::string_view deserialize_failed = "failed to deserialize API response: {}";
inline constexpr std::string_view thing_missing_id = "Thing missing id";
inline constexpr std::string_view dot_segment_id = "无效的 id「{}」：\".\" 和 \"..\" 不能用作 id";
// hosted::track_usage's own refusal, not the display text of a missing sign-in.
inline constexpr std::string_view usage_not_authenticated = "not authenticated";

// Log lines of the calls with an argument.
inline constexpr std::string_view log_get_suite = "mcp get_suite slug={}";
inline constexpr std::string_view log_run_agent_by_name = "mcp run_agent_by_name name={}";

// Usage records.
inline constexpr std::string_view client_key = "client";
inline constexpr std::string_view client_id = "tavrin-desktop";
inline constexpr std::string_view usage_failed_log = "usage track skipped/failed error={} action={}";

// The connection test's sentences.
inline constexpr std::string_view connection_ok = "Orbelwright 连接成功 · {} · 套件列表可读（本页 {} 条）";
inline constexpr std::string_view connection_failed = "Orbelwright 连接失败（{}）: {}";

// Paths under the platform base.
inline constexpr std::string_view suites_path = "/api/v1/task-suites?page={}&limit={}";
inline constexpr std::string_view agents_path = "/api/v1/task-agents?page={}&limit={}";
inline constexpr std::string_view suite_path = "/api/v1/task-suites/{}";
inline constexpr std::string_view agent_run_path = "/api/v1/task-agents/run";
inline constexpr std::string_view usage_path = "/api/v1/usage-logs/track";
inline constexpr std::string_view prompts_path = "/api/v1/prompts";
inline constexpr std::string_view submit_explore_path = "/api/v1/prompts/{}/submit-explore";

// The origin every stored prompt is marked with.
inline constexpr std::string_view harvest_source = "tavrin";

} // namespace tavrin::hosted::texts
