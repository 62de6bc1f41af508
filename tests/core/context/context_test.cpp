/*
 * Checks the arithmetic that tells how full a model's context is. A model name yields a token
 * budget, the budget yields a soft and a hard threshold, and texts, images and tool calls are
 * turned into estimated tokens. The layer statistics and the run summary then add those estimates
 * up, so a change to the text estimate moves the expected numbers in the later tests too.
 */
#include <gtest/gtest.h>

#include "context/context.hpp"

namespace tavrin::agent {
namespace {

using llm::ChatMessage;
using llm::Content;
using llm::ContentPart;
using llm::Role;

// Names holding several known words fix the precedence: "deepseek-gpt-4o" gets 64000 without
// vision, not the 128000 with vision of "gpt-4o-mini". "my-model-o1" shows that a match need not
// start the name. "llava" gets the same answer as the empty name, 64000 and no vision.
TEST(ContextBudget, ByModelName)
{
    struct Case {
        const char* model;
        std::uint32_t budget;
        bool vision;
    };
    const Case cases[] = {
        {"deepseek-v4-flash", 64000, false},
        {"DeepSeek-VL", 64000, false}, // lower-cased first; row 1 beats "vision"-like words
        {"deepseek-gpt-4o", 64000, false},
        {"gpt-4o-mini", 128000, true},
        {"gpt-4-turbo", 100000, true},
        {"claude-3-5-sonnet", 100000, true},
        {"o3-mini", 128000, false},
        {"my-model-o1", 128000, false},
        {"qwen2-32k", 32000, true},
        {"qwen3-vl:8b", 64000, true},
        {"llama3", 64000, false},
        {"llava", 64000, false},
        {"GLM-4V-plus", 64000, true},
        {"kimi-k2", 64000, true},
        {"some-vision-model", 64000, true},
        {"", 64000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        EXPECT_EQ(context_budget_for_model(c.model), c.budget);
        EXPECT_EQ(supports_vision(c.model), c.vision);
    }
}

// Soft is 70% and hard is 85% of the budget: 64000 gives 44800 and 54400.
TEST(ContextBudget, Thresholds)
{
    struct Case {
        std::uint32_t budget;
        std::uint64_t soft, hard;
    };
    for (const Case& c : {Case{64000, 44800, 54400}, Case{128000, 89600, 108800}, Case{100000, 70000, 85000},
                          Case{32000, 22400, 27200}}) {
        auto t = context_thresholds(c.budget);
        EXPECT_EQ(t.soft, c.soft) << c.budget;
        EXPECT_EQ(t.hard, c.hard) << c.budget;
    }
}

TEST(TokenEstimate, TextTable)
{
    struct Case {
        std::string text;
        std::uint64_t tokens;
    };
    // Four narrow characters make one token, rounded up, so "abcde" is 2 and five emoji, which
    // count as narrow, are also 2. Wide characters come out at one token each: "你好 abcd" is 2 + 1.
    // White space adds nothing, but a non-empty text costs at least 1. The literal with "b" is
    // split because a hex escape would otherwise swallow the b as another digit.
    const std::vector<Case> cases = {
        {"", 0},
        {"abc", 1},
        {"abcd", 1},
        {"abcde", 2},
        {"你好", 2},
        {"你好 abcd", 3},
        {"   ", 1},
        {"\xEF\xBC\xA1", 1}, // full-width A: wide
        {"\xE3\x80\x80", 1}, // ideographic space: white space, skipped (minimum 1)
        {"a\xE3\x80\x80"
         "b",
         1}, // two narrow characters around it
        {"\xC2\xA0\xE2\x80\xA8x", 1},
        {"\xE3\x80\x82\xE3\x80\x82", 2}, // CJK punctuation is wide
        {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(estimate_text_tokens(c.text), c.tokens) << c.text;
}

TEST(TokenEstimate, MessagesCountContentImagesAndToolCalls)
{
    auto image = [](std::string url) {
        ChatMessage m;
        m.role = Role::user;
        m.content = Content::parts({ContentPart::image(std::move(url))});
        return m;
    };
    // The figures fit 85 tokens per image plus one per 256 characters of payload, the second part
    // capped at 1024: 2560 / 256 gives 85 + 10, and a payload of 1 << 20 stops at 85 + 1024.
    EXPECT_EQ(estimate_tokens({image("data:image/png;base64," + std::string(2560, 'A'))}), 95u);
    EXPECT_EQ(estimate_tokens({image("data:image/png;base64," + std::string(1 << 20, 'A'))}), 1109u);
    EXPECT_EQ(estimate_tokens({image("")}), 0u);
    EXPECT_EQ(estimate_tokens({image(std::string(512, 'x'))}), 87u); // no comma: the whole URL

    ChatMessage call = ChatMessage::text(Role::assistant, "");
    call.tool_calls = std::vector<llm::ToolCall>{{"id-1", "function", {"read_file", R"({"path":"a.rs"})"}}};
    // Name and arguments are rounded up separately: 9 characters give 3 and 15 give 4. The call id
    // and the "function" type add nothing.
    EXPECT_EQ(estimate_tokens({call}), 7u);

    ChatMessage mixed;
    mixed.role = Role::user;
    mixed.content = Content::parts({ContentPart::text("abcde"), ContentPart::image(""), ContentPart::text("你")});
    // Role and tool_call_id are not counted, and there is no per-message overhead.
    ChatMessage tool = ChatMessage::text(Role::tool, "abcd", "a-very-long-call-id");
    EXPECT_EQ(estimate_tokens({mixed, tool}), 2u + 1u + 1u);
    EXPECT_EQ(estimate_tokens({}), 0u);
}

TEST(TokenEstimate, LayerStatsAndRunSummary)
{
    std::vector<ChatMessage> messages = {ChatMessage::text(Role::system, "abcdefgh"),
                                         ChatMessage::text(Role::user, "你好")};
    MemoryLayers empty;
    LayerStats none = estimate_message_tokens(empty, messages, 64000);
    EXPECT_EQ(none, (LayerStats{2, 0, 0, 4, 0, 0, 4, 64000}));

    MemoryLayers layers;
    // files and keywords are not counted
    layers.warm.push_back(CompressedTurn{"abcd", {"abcde", "x"}, {"- d"}, {"file.rs"}, {"keyword"}});
    layers.cold.push_back(ColdEntry{"goal", "(no conclusion)", {"ignored"}});
    LayerStats s = estimate_message_tokens(layers, messages, 100);
    // Warm is the goal, both tool summaries and the decision, 1 + 2 + 1 + 1. Cold is the goal plus
    // the 14 visible characters of the placeholder conclusion, 1 + 4, without its keywords.
    EXPECT_EQ(s, (LayerStats{2, 1, 1, 4, 1 + 2 + 1 + 1, 1 + 4, 4 + 5 + 5, 100}));
    EXPECT_EQ(dump_json(layer_stats_json(s)),
              R"({"hot_msgs":2,"warm_entries":1,"cold_entries":1,"hot_tokens":4,"warm_tokens":5,)"
              R"("cold_tokens":5,"total_tokens":14,"limit":100})");

    RunSummary r = done_event("answer", 3, 10, 5, messages, "claude-x");
    // 15 is the sum of 10 and 5, 4 is the estimate of the messages, and 100000 is the budget
    // looked up from the model name.
    EXPECT_EQ(r, (RunSummary{"answer", 3, 15, 10, 5, 4, 100000}));
}

} // namespace
} // namespace tavrin::agent
