/*
 * Estimates how many tokens a conversation takes and looks up a budget by model name. Text is
 * counted by character class, images by the length of their URL, and the sums build up from
 * content to message to memory layer. The estimates feed the layer statistics and the run summary.
 * The functions share no mutable state and use no tokenizer, so the figures are approximations.
 */
#include "context/context.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"
#include "context/keywords.hpp"

namespace tavrin::agent {
namespace {

// The first row whose needle occurs in the lower-cased name wins, so "gpt-4o" must stand before
// "gpt-4", and gpt-4-32k gets 100000, not 32000. The array size has to match the rows: a spare row
// would have an empty needle, which every name contains.
constexpr std::array<std::pair<std::string_view, std::uint32_t>, 7> budget_rows = {{
    {"deepseek", 64000},
    {"gpt-4o", 128000},
    {"o1", 128000},
    {"o3", 128000},
    {"gpt-4", 100000},
    {"claude", 100000},
    {"32k", 32000},
}};
constexpr std::uint32_t default_budget = 64000;

// Searched like budget_rows. The deepseek row comes first, so a name holding both "deepseek" and
// "vision" gets false.
constexpr std::array<std::pair<std::string_view, bool>, 10> vision_rows = {{
    {"deepseek", false},
    {"gpt-4o", true},
    {"gpt-4", true},
    {"claude", true},
    {"kimi", true},
    {"moonshot", true},
    {"qwen", true},
    {"glm-4v", true},
    {"gemini", true},
    {"vision", true},
}};

constexpr std::uint64_t image_base_tokens = 85;
constexpr std::uint64_t image_bytes_per_token = 256;
constexpr std::uint64_t image_max_extra_tokens = 1024;

std::uint64_t image_tokens(std::string_view url)
{
    if (url.empty())
        return 0;
    auto comma = url.find(',');
    // Only the part after the first comma counts, which drops the prefix of a data URL. 25600
    // characters there give 85 + 100 = 185; the cap limits an image to 85 + 1024 = 1109.
    std::uint64_t n = comma == std::string_view::npos ? url.size() : url.size() - comma - 1;
    return image_base_tokens + std::min(n / image_bytes_per_token, image_max_extra_tokens);
}

std::uint64_t content_tokens(const llm::Content& content)
{
    if (const std::string* text = content.as_text())
        return estimate_text_tokens(*text);
    std::uint64_t sum = 0;
    for (const auto& part : *content.as_parts()) {
        if (const auto* t = part.as_text())
            sum += estimate_text_tokens(t->text);
        else if (const auto* img = part.as_image())
            sum += image_tokens(img->image_url.url);
    }
    return sum;
}

} // namespace

std::uint32_t context_budget_for_model(std::string_view model)
{
    const std::string name = ascii_lower(model);
    for (const auto& [needle, budget] : budget_rows)
        if (name.find(needle) != std::string::npos)
            return budget;
    return default_budget;
}

bool supports_vision(std::string_view model)
{
    const std::string name = ascii_lower(model);
    for (const auto& [needle, result] : vision_rows)
        if (name.find(needle) != std::string::npos)
            return result;
    return false;
}

std::uint64_t estimate_text_tokens(std::string_view text)
{
    if (text.empty())
        return 0;
    std::uint64_t wide = 0;
    std::uint64_t narrow = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        // Long sessions are mostly ASCII: counted here without decoding.
        if (const auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
            ++pos;
            if (!is_space_char(byte))
                ++narrow;
            continue;
        }
        // next_char has to move pos on, as the loop has no step of its own.
        char32_t c = next_char(text, pos);
        if (is_space_char(c))
            continue;
        if (is_wide_char(c))
            ++wide;
        else
            ++narrow;
    }
    // A wide character costs one token and four narrow ones share one, rounded up: 2 wide and 5
    // narrow give 2 + 2 = 4. White space is free, yet a text of nothing else still costs 1.
    return std::max<std::uint64_t>(1, wide + (narrow + 3) / 4);
}

std::uint64_t estimate_tokens(const std::vector<llm::ChatMessage>& messages)
{
    std::uint64_t sum = 0;
    for (const auto& m : messages) {
        sum += content_tokens(m.content);
        if (m.tool_calls)
            for (const auto& call : *m.tool_calls)
                sum += estimate_text_tokens(call.function.name) + estimate_text_tokens(call.function.arguments);
    }
    return sum;
}

LayerStats estimate_message_tokens(const MemoryLayers& layers, const std::vector<llm::ChatMessage>& messages,
                                   std::uint64_t limit)
{
    LayerStats s;
    s.hot_msgs = messages.size();
    s.warm_entries = layers.warm.size();
    s.cold_entries = layers.cold.size();
    s.hot_tokens = estimate_tokens(messages);
    for (const auto& turn : layers.warm) {
        s.warm_tokens += estimate_text_tokens(turn.user_goal);
        for (const auto& t : turn.tool_summaries)
            s.warm_tokens += estimate_text_tokens(t);
        for (const auto& d : turn.decisions)
            s.warm_tokens += estimate_text_tokens(d);
    }
    for (const auto& entry : layers.cold)
        s.cold_tokens += estimate_text_tokens(entry.goal) + estimate_text_tokens(entry.conclusion);
    s.total_tokens = s.hot_tokens + s.warm_tokens + s.cold_tokens;
    // The limit is only passed on; nothing here compares the total with it.
    s.limit = limit;
    return s;
}

Json layer_stats_json(const LayerStats& s)
{
    Json out = Json::object();
    out["hot_msgs"] = s.hot_msgs;
    out["warm_entries"] = s.warm_entries;
    out["cold_entries"] = s.cold_entries;
    out["hot_tokens"] = s.hot_tokens;
    out["warm_tokens"] = s.warm_tokens;
    out["cold_tokens"] = s.cold_tokens;
    out["total_tokens"] = s.total_tokens;
    out["limit"] = s.limit;
    return out;
}

RunSummary done_event(std::string response, std::uint64_t iterations, std::uint64_t input_tokens,
                      std::uint64_t output_tokens, const std::vector<llm::ChatMessage>& conversation,
                      std::string_view model)
{
    // Filled by position, so the order must follow the fields of RunSummary.
    return RunSummary{
        std::move(response),
        iterations,
        input_tokens + output_tokens,
        input_tokens,
        output_tokens,
        estimate_tokens(conversation),
        context_budget_for_model(model),
    };
}

ContextThresholds context_thresholds(std::uint32_t budget)
{
    // Widened to 64 bits so that the multiplications can't overflow. A budget of 64000 gives
    // 44800, 54400 and 16000.
    const std::uint64_t b = budget;
    return ContextThresholds{budget, b * 70 / 100, b * 85 / 100, budget / 4};
}

} // namespace tavrin::agent
