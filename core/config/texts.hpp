/*
 * Holds string constants as views over literals, so using one allocates nothing until it is
 * formatted or copied. Some are whole messages; others are pieces that are completed by an id put
 * after them or by a value between a head and a tail, so their punctuation is part of the layout.
 * The provider table is data that provider_label searches.
 */
#pragma once
// The settings store's own texts: user-facing messages, reader names and log lines.

#include <string_view>
#include <utility>

namespace tavrin::config::texts {

// The unsigned integer type's name in reader and writer messages.
inline constexpr std::string_view unsigned_type = "u64";

inline constexpr std::string_view not_utf8_value = "a settings value is not valid UTF-8";

// Profile operations.
inline constexpr std::string_view profile_id_empty = "配置 id 不能为空";
// Ends in a full-width colon, as the id is appended with nothing in between.
inline constexpr std::string_view llm_profile_not_found = "找不到模型配置："; // + id
inline constexpr std::string_view account_not_found = "找不到账号配置：";     // + id
inline constexpr std::string_view server_id_empty = "服务 id 不能为空";
// Lists the transports that upsert_mcp_server accepts; the two have to change together.
inline constexpr std::string_view bad_transport = "传输方式须为 stdio、http 或 sse";
inline constexpr std::string_view stdio_needs_command = "stdio 服务须填写命令";
inline constexpr std::string_view remote_needs_url = "远程服务须填写地址";
// Replaces a blank account label, both on an upsert and on a sync.
inline constexpr std::string_view account_default_label = "Orbelwright";

// Display labels of the provider keys (exact, case-sensitive match); others are custom.
inline constexpr std::pair<std::string_view, std::string_view> provider_labels[] = {
    {"kimi", "Kimi"},       {"zhipu", "智谱"},        {"openai", "OpenAI"},       {"ollama", "Ollama 本地"},
    {"minimax", "MiniMax"}, {"deepseek", "DeepSeek"}, {"anthropic", "Anthropic"},
};
// Returned by provider_label for a key without a row above.
inline constexpr std::string_view custom_provider_label = "自定义";

// Run credentials.
inline constexpr std::string_view llm_key_missing_head = "模型配置「";
// Begins with the bracket that closes the one ending the head, so a text put between them stands
// in a pair.
inline constexpr std::string_view llm_key_missing_tail = "」未设置 API Key。请在设置中补全密钥。";
// The adjacent literals join into one text of four lines, without a line feed at the end.
inline constexpr std::string_view no_llm_key = "No LLM API key configured.\n"
                                               "Set it with:\n"
                                               "  tavrin config set llm_api_key <your-key>\n"
                                               "  or export TAVRIN_LLM_API_KEY=<your-key>";
inline constexpr std::string_view account_token_missing_head = "账号配置「";
inline constexpr std::string_view account_token_missing_tail = "」未设置 Token。请在设置中补全。";
inline constexpr std::string_view no_account_token_head = "请先在设置中填写 Orbelwright API Token（当前服务地址：";
inline constexpr std::string_view no_account_token_tail = "）";
inline constexpr std::string_view no_service_address = "（未设置服务地址）";

// Log lines (target tavrin::config).
inline constexpr std::string_view log_target = "tavrin::config";
inline constexpr std::string_view log_model_alias = "migrated retired DeepSeek model alias";
inline constexpr std::string_view log_deepseek_base = "migrated DeepSeek API base to official root";
inline constexpr std::string_view log_account_base = "migrated Orbelwright API base to www";
inline constexpr std::string_view log_legacy_token = "migrated api_token from legacy provision path";
inline constexpr std::string_view log_persist_failed = "failed to persist migrated config";
inline constexpr std::string_view log_persist_legacy_failed = "failed to persist migrated legacy config";
inline constexpr std::string_view log_saved = "config saved";

} // namespace tavrin::config::texts
