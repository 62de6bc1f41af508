/*
 * Pins the exact bytes of a chat request body, the rules that rename a model and switch its
 * thinking off, and the URL the request goes to. A request is put together the way a caller would
 * do it: the model name and the thinking setting are worked out first, then stored in a
 * ChatRequest, which is turned into JSON text. The expected bodies are whole strings, so a change
 * in key order, spacing or optional members fails the comparison. The tests share no state and
 * need no network.
 */
#include <gtest/gtest.h>

#include "llm/chat_request.hpp"

using namespace tavrin;
using namespace tavrin::llm;

namespace {

Json tool_entry(const std::string& name)
{
    // Built type first, function second, schema keys out of order: all get sorted.
    Json params = Json::object();
    params["type"] = "object";
    params["required"] = Json::array({"path"});
    params["properties"] = Json::object({{"path", Json::object({{"type", "string"}, {"description", "p"}})}});
    Json fn = Json::object();
    fn["name"] = name;
    fn["parameters"] = params;
    fn["description"] = "d";
    Json entry = Json::object();
    entry["type"] = "function";
    entry["function"] = fn;
    return entry;
}

} // namespace

TEST(ChatRequest, BodiesAreByteExact)
{
    const std::vector<ChatMessage> one = {ChatMessage::text(Role::user, "hi")};
    const std::vector<Json> tools = {tool_entry("read_file"), tool_entry("list_directory")};
    // Two entries joined by a comma but without the enclosing brackets, which the expected body
    // adds around them. The keys stand in sorted order, unlike the order in which tool_entry sets
    // them.
    const std::string tool_json =
        R"({"function":{"description":"d","name":"read_file","parameters":{"properties":{"path":{"description":"p","type":"string"}},"required":["path"],"type":"object"}},"type":"function"},)"
        R"({"function":{"description":"d","name":"list_directory","parameters":{"properties":{"path":{"description":"p","type":"string"}},"required":["path"],"type":"object"}},"type":"function"})";

    struct Case {
        std::string base;
        std::string model;
        bool stream;
        std::optional<std::uint64_t> max_tokens;
        // A pointer, so that null can mean no tools at all: the body then has no "tools" member
        // instead of an empty array. An unset max_tokens is left out in the same way.
        const std::vector<Json>* tools;
        std::string expected;
    } cases[] = {
        {"https://api.deepseek.com/v1", "deepseek-chat", true, 4096, &tools,
         R"({"model":"deepseek-v4-flash","messages":[{"role":"user","content":"hi"}],"stream":true,"max_tokens":4096,"tools":[)" +
             tool_json + R"(],"thinking":{"type":"disabled"}})"},
        {"https://api.example.invalid/v1", "gpt-4o", false, 1024, nullptr,
         R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"stream":false,"max_tokens":1024})"},
        {"https://api.example.invalid/v1", "gpt-4o", true, std::nullopt, nullptr,
         R"({"model":"gpt-4o","messages":[{"role":"user","content":"hi"}],"stream":true})"},
        {"https://api.example.invalid/v1", "deepseek-reasoner", false, 1, nullptr,
         R"({"model":"deepseek-v4-flash","messages":[{"role":"user","content":"hi"}],"stream":false,"max_tokens":1,"thinking":{"type":"disabled"}})"},
    };
    for (const auto& c : cases) {
        // The thinking setting is worked out from the name before renaming. In the last case
        // "deepseek-reasoner" on an unrelated host still gets "thinking" disabled, while the body
        // carries "deepseek-v4-flash".
        ChatRequest r{request_model_for(c.model),          one, c.stream, c.max_tokens, c.tools,
                      thinking_config_for(c.base, c.model)};
        EXPECT_EQ(chat_request_json(r), c.expected) << c.model;
    }
}

TEST(ChatRequest, AliasAndThinkingRules)
{
    struct Case {
        std::string_view base;
        std::string_view model;
        // Renaming needs an exact match: a capital D or a trailing space leaves the name as it was
        // given.
        std::string_view sent;
        // True when the host is the provider's own, in upper or lower case, or when the name
        // starts with lower-case "deepseek-". So "deepseek-chat " qualifies on a proxy, but
        // "Deepseek-chat" and "my-deepseek-chat" do not.
        bool thinking_off;
    } cases[] = {
        {"https://api.deepseek.com", "deepseek-chat", "deepseek-v4-flash", true},
        {"https://api.deepseek.com", "deepseek-reasoner", "deepseek-v4-flash", true},
        {"HTTPS://API.DEEPSEEK.COM/v1", "gpt-4o", "gpt-4o", true},
        {"https://proxy.example.invalid", "Deepseek-chat", "Deepseek-chat", false},
        {"https://proxy.example.invalid", "deepseek-chat ", "deepseek-chat ", true},
        {"https://proxy.example.invalid", "deepseek-coder", "deepseek-coder", true},
        {"https://proxy.example.invalid", "my-deepseek-chat", "my-deepseek-chat", false},
        {"http://127.0.0.1:8080", "qwen2.5", "qwen2.5", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(request_model_for(c.model), c.sent) << c.model;
        auto mode = thinking_mode_for(c.base, c.model);
        EXPECT_EQ(mode.has_value(), c.thinking_off) << c.base << " " << c.model;
        if (mode) {
            EXPECT_EQ(*mode, "disabled");
        }
    }
}

TEST(ChatRequest, UrlDropsTrailingSlashes)
{
    EXPECT_EQ(chat_completions_url("http://h/v1///"), "http://h/v1/chat/completions");
    EXPECT_EQ(chat_completions_url("http://h/v1"), "http://h/v1/chat/completions");
}
