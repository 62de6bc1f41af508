#pragma once
// Context condensation: choosing the old messages to condense, the plain-text draft of
// them, the model request that turns the draft into a summary (in line, or as a
// background task beside the turn), and reading the summary back out of a condensed
// conversation. Log target tavrin::agent::context.
//
// Background condensation, as the turn loop drives it:
//   SoftCompaction state;                                  // one per run
//   if (soft < estimate && estimate <= hard)
//       if (auto token = try_start_soft_compact(state))
//           runtime::post([=, copy = messages] { soft_compact(copy, endpoint, soft, keep,
//                                                             ctx.epoch, state, *token); });
//   if (estimate > hard)
//       if (auto c = take_compact_candidate(state); c && apply_compact_candidate(ctx, *c))
//           reset_soft_compact(state);
//       else { reset_soft_compact(state); ... hard_compact + request_condensation ... }

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/guarded.hpp"
#include "context/layers.hpp"
#include "llm/call.hpp"
#include "llm/message.hpp"

namespace tavrin::agent {

inline constexpr std::string_view condensed_draft_header = "## Condensed Messages\n\n";
inline constexpr std::uint64_t condensation_max_tokens = 1024;
inline constexpr std::chrono::milliseconds condensation_timeout{40000};
inline constexpr std::string_view condensation_timed_out = "condensation timed out";

// The chosen split and the draft of messages 1 .. split-1.
struct CompactSplit {
    std::size_t split = 0;
    std::string draft;
};

inline constexpr std::uint64_t unlimited_draft = std::numeric_limits<std::uint64_t>::max();

// Nothing unless there are more than keep + 2 messages and the estimate exceeds the
// threshold; the split never leaves a tool result apart from its call. The draft holds
// at most `draft_tokens` (estimated): past that the oldest lines give way to one line
// that counts them, so the summary request and a draft kept as the summary both fit
// the model's context.
std::optional<CompactSplit> hard_compact(const std::vector<llm::ChatMessage>& messages, std::uint64_t threshold,
                                         std::uint64_t keep, std::uint64_t draft_tokens = unlimited_draft);

// The split rule alone: n - keep, moved back over tool messages; nothing when there
// are no more than keep + 2 messages or it reaches 1.
std::optional<std::size_t> condensation_split(const std::vector<llm::ChatMessage>& messages, std::uint64_t keep);

// The two messages of the summary request for a draft.
std::vector<llm::ChatMessage> condensation_request(std::string_view draft);

struct CondenseOptions {
    std::chrono::milliseconds timeout = condensation_timeout; // the whole request, retries included
    llm::CallOptions call;
    std::uint64_t draft_tokens = unlimited_draft; // the background draft's bound
};

// The summary request, bounded as a whole by the options' time-out ("condensation
// timed out" when it runs out).
Result<std::string> request_condensation(const llm::ModelEndpoint& endpoint, std::string_view draft,
                                         const CondenseOptions& options = {});

// A failure's text for a log line: on one line, cut to `max_bytes` (with "…").
std::string log_excerpt(std::string_view text, std::size_t max_bytes = 300);

// "invalid completion JSON: {}; body={}".
Error completion_json_error(std::string_view body, std::string_view parse_error);

// A finished background summary. `split` is the split it summarised: applying it
// removes only those messages, whatever was appended since.
struct CompactCandidate {
    std::string summary;
    std::uint32_t parent_epoch = 0;
    std::size_t split = 0;

    bool operator==(const CompactCandidate&) const = default;
};

// Shared by the turn loop and at most one running soft_compact task; hold it by
// shared_ptr (or outlive the task). The in-flight slot holds the token of the task
// that owns it, so a task that outlived a reset never clears a newer task's flag.
class SoftCompaction {
public:
    std::atomic<bool> abort{false};
    Guarded<std::optional<CompactCandidate>> candidate; // the summary waiting to be applied

    [[nodiscard]] bool in_flight() const { return m_owner.load() != 0; }

    // Claims the slot: the token for the new task, or nothing when one is in flight.
    // Clears `abort` when it succeeds.
    std::optional<std::uint64_t> try_start();
    // The task's way out: frees the slot only while this task still owns it.
    void finish(std::uint64_t token);
    // Frees the slot whoever owns it.
    void release() { m_owner.store(0); }

private:
    std::atomic<std::uint64_t> m_owner{0};
    std::atomic<std::uint64_t> m_last_token{0};
};

// Turn loop: claims the slot and clears `abort`; nothing when a task is in flight.
inline std::optional<std::uint64_t> try_start_soft_compact(SoftCompaction& state)
{
    return state.try_start();
}

// Sets `abort`, frees the in-flight slot and empties the candidate slot.
void reset_soft_compact(SoftCompaction& state);

// Body of the background task: works on its own copy of the conversation; stores a
// candidate (the model's summary, or the draft when the model failed or timed out)
// unless aborted; always frees its slot on the way out.
void soft_compact(const std::vector<llm::ChatMessage>& messages, const llm::ModelEndpoint& endpoint,
                  std::uint64_t threshold, std::uint64_t keep, std::uint32_t epoch, SoftCompaction& state,
                  std::uint64_t token, const CondenseOptions& options = {});

// Takes the candidate out of its slot; a poisoned lock counts as none.
std::optional<CompactCandidate> take_compact_candidate(SoftCompaction& state);

// Applies a candidate made for the context's current epoch with its own split; false
// (nothing changed) for a stale candidate or a split the conversation cannot take.
bool apply_compact_candidate(ConversationContext& context, const CompactCandidate& candidate);

// The same over a session's members held elsewhere.
bool apply_compact_candidate(std::vector<llm::ChatMessage>& messages, std::optional<MemoryLayers>& layers,
                             std::uint32_t& epoch, const CompactCandidate& candidate);

// The summary text of the conversation's condensed message, if it has one.
std::optional<std::string> find_condensed_summary(const std::vector<llm::ChatMessage>& messages);

} // namespace tavrin::agent
