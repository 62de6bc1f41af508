/*
 * Builds the JSON body and the address of a chat-completions request, and applies the DeepSeek
 * rules for the model name and the "thinking" member. The functions keep no state between calls.
 */
#include "llm/chat_request.hpp"

#include <utility>

#include "base/json_object.hpp"
#include "base/text.hpp"

namespace tavrin::llm {

namespace {

constexpr std::string_view deepseek_domain = "deepseek.com";
constexpr std::string_view deepseek_model_prefix = "deepseek-";
constexpr std::string_view current_deepseek_model = "deepseek-v4-flash";

} // namespace

std::string chat_request_json(const ChatRequest& request)
{
    Json body = Json::object();
    body["model"] = request.model;
    Json messages = Json::array();
    for (const auto& m : request.messages)
        messages.push_back(chat_message_json(m));
    body["messages"] = std::move(messages);
    body["stream"] = request.stream;
    // Presence decides, not the value: a limit of 0 is still written.
    if (request.max_tokens)
        body["max_tokens"] = *request.max_tokens;
    if (!request.tools && !request.thinking)
        return dump_json(body);
    // The tools are written in place of a sorted copy: their schemas can be large, and
    // they are written again for every model call.
    std::string text = dump_json(body);
    // Reopens the object so members can be appended as text: {"model":"m",...} loses its brace,
    // gains ,"tools":[...] and ,"thinking":{...}, and is closed again at the end. Each appended
    // member therefore starts with its own comma.
    text.pop_back(); // the closing brace; the body holds "model" at least
    if (request.tools) {
        text += ",\"tools\":[";
        bool first = true;
        for (const auto& t : *request.tools) {
            // exchange yields true for the first tool alone, so commas stand only between entries;
            // an empty, non-null list gives "tools":[].
            if (!std::exchange(first, false))
                text += ',';
            text += dump_sorted_json(t);
        }
        text += ']';
    }
    if (request.thinking) {
        Json thinking = Json::object();
        thinking["type"] = request.thinking->type;
        text += ",\"thinking\":";
        text += dump_json(thinking);
    }
    text += '}';
    return text;
}

std::string_view request_model_for(std::string_view configured_model)
{
    if (configured_model == "deepseek-reasoner" || configured_model == "deepseek-chat")
        return current_deepseek_model;
    // The view borrows the caller's characters, so it must not outlive them.
    return configured_model;
}

std::optional<std::string> thinking_mode_for(std::string_view api_base, std::string_view model)
{
    std::string lower = ascii_lower(api_base);
    // Only the base was lowered; the model prefix is matched with its case as given.
    if (lower.find(deepseek_domain) != std::string::npos || model.starts_with(deepseek_model_prefix))
        return std::string("disabled");
    return std::nullopt;
}

std::optional<ThinkingConfig> thinking_config_for(std::string_view api_base, std::string_view model)
{
    if (auto mode = thinking_mode_for(api_base, model))
        return ThinkingConfig{std::move(*mode)};
    return std::nullopt;
}

std::string chat_completions_url(std::string_view api_base)
{
    // "/v1//" becomes "/v1/chat/completions"; an empty base leaves just the suffix.
    while (api_base.ends_with('/'))
        api_base.remove_suffix(1);
    return std::string(api_base) + "/chat/completions";
}

} // namespace tavrin::llm
