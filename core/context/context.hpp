#pragma once
// Token estimates and context budgets. The agent never asks the provider for token
// counts: every figure is estimated here from the text, and every context limit is a
// fixed budget chosen from the model's name. Pure functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "context/layers.hpp"
#include "llm/message.hpp"

namespace tavrin::agent {

// Budget by lower-cased substring of the model name, first match wins; 64000 otherwise.
std::uint32_t context_budget_for_model(std::string_view model);

// Whether the model takes images, by the same kind of name test.
bool supports_vision(std::string_view model);

// Wide characters count one each, other non-space characters a quarter (rounded up in
// total); white space nothing; a non-empty text at least 1.
std::uint64_t estimate_text_tokens(std::string_view text);

// Sum over messages of their content (text parts by the text estimate, images by their
// payload size) and their tool calls' names and argument texts.
std::uint64_t estimate_tokens(const std::vector<llm::ChatMessage>& messages);

// The statistics of one context: the "layers" object of a usage event.
struct LayerStats {
    std::uint64_t hot_msgs = 0;
    std::uint64_t warm_entries = 0;
    std::uint64_t cold_entries = 0;
    std::uint64_t hot_tokens = 0;
    std::uint64_t warm_tokens = 0;
    std::uint64_t cold_tokens = 0;
    std::uint64_t total_tokens = 0;
    std::uint64_t limit = 0;

    bool operator==(const LayerStats&) const = default;
};

LayerStats estimate_message_tokens(const MemoryLayers& layers, const std::vector<llm::ChatMessage>& messages,
                                   std::uint64_t limit);

// Keys in field order.
Json layer_stats_json(const LayerStats& stats);

// The outcome of one agent run; the done event is made from it.
struct RunSummary {
    std::string response;
    std::uint64_t iterations = 0;
    std::uint64_t total_tokens = 0;
    std::uint64_t input_tokens = 0;
    std::uint64_t output_tokens = 0;
    std::uint64_t context_tokens = 0;
    std::uint64_t context_limit = 0;

    bool operator==(const RunSummary&) const = default;
};

RunSummary done_event(std::string response, std::uint64_t iterations, std::uint64_t input_tokens,
                      std::uint64_t output_tokens, const std::vector<llm::ChatMessage>& conversation,
                      std::string_view model);

// The turn loop's condensation thresholds and the number of recent messages kept.
inline constexpr std::uint64_t keep_recent_messages = 20;
struct ContextThresholds {
    std::uint32_t budget = 0;
    std::uint64_t soft = 0;  // budget * 70 / 100
    std::uint64_t hard = 0;  // budget * 85 / 100
    std::uint64_t draft = 0; // budget / 4: the most a condensation draft may hold
};
ContextThresholds context_thresholds(std::uint32_t budget);

} // namespace tavrin::agent
