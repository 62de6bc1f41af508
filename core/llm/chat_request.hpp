#pragma once
// The body of every chat-completions request, streamed or not, and the two provider
// rules that shape it. A ChatRequest borrows the caller's values for as long as it is
// being written; everything here is pure.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "llm/message.hpp"

namespace tavrin::llm {

struct ThinkingConfig {
    std::string type; // "disabled" is the only value the system sends
};

struct ChatRequest {
    std::string_view model;
    std::span<const ChatMessage> messages;
    bool stream = false;
    std::optional<std::uint64_t> max_tokens;
    const std::vector<Json>* tools = nullptr; // null: no "tools" key
    std::optional<ThinkingConfig> thinking;
};

// Compact JSON: "model", "messages", "stream", then "max_tokens", "tools" and "thinking"
// when present. Tool entries are generic values, so their keys go out in byte order.
std::string chat_request_json(const ChatRequest& request);

// The model name sent for a configured one: the retired DeepSeek names map to the
// current one; every other name (other case included) is sent unchanged.
std::string_view request_model_for(std::string_view configured_model);

// "disabled" for the DeepSeek service (by its domain in the base, any letter case, or
// by a "deepseek-" model name), else nothing.
std::optional<std::string> thinking_mode_for(std::string_view api_base, std::string_view model);

// thinking_mode_for turned into the request's field.
std::optional<ThinkingConfig> thinking_config_for(std::string_view api_base, std::string_view model);

// The base without its trailing "/" characters, followed by "/chat/completions".
std::string chat_completions_url(std::string_view api_base);

} // namespace tavrin::llm
