#pragma once
// Warm and cold memory of one conversation. When condensation removes old messages
// from the live conversation, each user turn among them is compressed into a
// `CompressedTurn` (warm); the oldest warm entries shrink into `ColdEntry` records
// (cold), and the oldest cold entries merge pairwise when that level is full.
// All of it runs on the turn loop's task with exclusive access to the context.
// Log target tavrin::agent::layers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "llm/message.hpp"

namespace tavrin::agent {

// One condensed user turn. The JSON keys are the field names, written in this order.
struct CompressedTurn {
    std::string user_goal;                   // first 200 characters of the turn's user text
    std::vector<std::string> tool_summaries; // one line per tool call and tool result
    std::vector<std::string> decisions;      // list-item lines of the assistant's texts
    std::vector<std::string> files;          // file-like words of the assistant's texts
    std::vector<std::string> keywords;       // at most 20, distinct, ascending byte order

    bool operator==(const CompressedTurn&) const = default;
};

// One archived turn, or a merge of several. JSON keys likewise.
struct ColdEntry {
    std::string goal;       // goals of merged turns joined by "; "
    std::string conclusion; // first decision, "(no conclusion)", or the newer entry's
    std::vector<std::string> keywords;

    bool operator==(const ColdEntry&) const = default;
};

inline constexpr std::size_t default_warm_capacity = 10;
inline constexpr std::size_t default_cold_capacity = 20;
inline constexpr std::string_view no_conclusion = "(no conclusion)";

// The memory of one conversation. A fresh value (new session, or one loaded from disk,
// which refills only the two lists) has empty lists and these settings.
struct MemoryLayers {
    std::vector<CompressedTurn> warm; // oldest first
    std::vector<ColdEntry> cold;      // oldest first
    std::size_t warm_capacity = default_warm_capacity;
    std::size_t cold_capacity = default_cold_capacity;
    bool enabled = true; // false: condensations still replace messages but file nothing

    bool operator==(const MemoryLayers&) const = default;
};

// The conversation the turn loop works on. `epoch` is the session's one epoch: the
// only counter of applied condensations, raised by `layer_removed_history` and by
// nothing else (saturating at 4294967295). The session store records it as the
// manifest's committed epoch and builds one checkpoint per new value; there is no
// other "generation" counter of a session.
struct ConversationContext {
    std::vector<llm::ChatMessage> messages; // the first is the system prompt
    std::optional<MemoryLayers> layers;
    std::uint32_t epoch = 0;
};

// A new session's context: the system prompt as its only message, fresh layers, epoch 0.
ConversationContext new_conversation_context(std::string system_prompt);

// ---- JSON forms (entries of layers.json) ------------------------------------------

Json compressed_turn_json(const CompressedTurn& turn);
Json cold_entry_json(const ColdEntry& entry);

// ---- operations ---------------------------------------------------------------------

// The first line of the message that replaces condensed history, and the whole
// prefix before the summary text.
inline constexpr std::string_view condensed_marker = "[Earlier conversation \u2014 condensed]";
inline constexpr std::string_view condensed_prefix =
    "[Earlier conversation \u2014 condensed]\nThe following is a summary of earlier messages "
    "that have been compacted to save context space. Use this for continuity.\n\n";

// The user message carrying a condensation summary.
llm::ChatMessage condensed_message(std::string_view summary);

// Applies a condensation: messages 1 .. split-1 are removed and replaced by the
// condensed message; the result is repaired, the epoch raised, and the removed user
// turns filed into the layers (when present and enabled). The turn loop passes
// 2 <= split <= messages.size(); a split of 1 only inserts the condensed message, and
// one outside 1 .. messages.size() changes nothing.
void layer_removed_history(ConversationContext& context, std::size_t split, std::string_view summary);

// The same over a session's members held elsewhere.
void layer_removed_history(std::vector<llm::ChatMessage>& messages, std::optional<MemoryLayers>& layers,
                           std::uint32_t& epoch, std::size_t split, std::string_view summary);

// Compresses one turn's messages.
CompressedTurn summarize_turn(std::span<const llm::ChatMessage> turn);

// Files one turn and restores the capacities (warm overflow moves down, cold merges).
void push_layers(MemoryLayers& layers, CompressedTurn turn);

} // namespace tavrin::agent

namespace tavrin {

template<>
struct JsonRead<agent::CompressedTurn> {
    static Result<agent::CompressedTurn> read(const Json& v);
};
template<>
struct JsonRead<agent::ColdEntry> {
    static Result<agent::ColdEntry> read(const Json& v);
};

} // namespace tavrin
