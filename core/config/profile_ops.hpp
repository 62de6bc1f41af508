#pragma once
// Profile operations beside the TavrinConfig members (records.hpp). The top-level llm_*
// keys mirror the active LlmProfile and api_base/api_token the active McpProfile:
//   set_active_* and the upserts of the active profile copy the profile to the top level;
//   sync_active_* copy the top level into the active profile (after a direct edit).
// Ids given to delete and set-active are compared exactly; upserts trim the id first.
// The operations edit the caller's copy and never save. Any thread (no shared state).

#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"

namespace tavrin::config {

// Runs ensure_llm_profiles, then copies llm_provider/llm_api_base/llm_api_key/llm_model
// into the active profile (a blank label becomes provider_label of the provider).
void sync_active_llm_profile(TavrinConfig& config);
// Runs ensure_account_profiles, then copies api_base/api_token into the active account
// (a blank label becomes "Orbelwright").
void sync_active_account_profile(TavrinConfig& config);

// Trimmed, trailing "/" removed, one "/chat/completions" or "/completions" suffix cut
// (ASCII case ignored), trailing "/" removed again.
std::string normalize_api_base(std::string_view base);

// "deepseek" -> "DeepSeek", "zhipu" -> "智谱", ...; any other key -> "自定义".
std::string provider_label(std::string_view provider);

// The first entry whose id equals `id` byte for byte, or nullptr. Read only.
const LlmProfile* find_llm_profile(const std::vector<LlmProfile>& profiles, std::string_view id);
const McpProfile* find_account_profile(const std::vector<McpProfile>& profiles, std::string_view id);
const McpServerProfile* find_mcp_server(const std::vector<McpServerProfile>& servers, std::string_view id);

} // namespace tavrin::config
