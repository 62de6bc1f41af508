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
