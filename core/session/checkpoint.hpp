#pragma once
// A checkpoint: the durable digest of one committed epoch of a stored session, built
// from the session's condensed summary. One pretty-printed JSON file per epoch in the
// session folder's "checkpoints"; read strictly (every key required, ranges checked).
// Pure: building reads only the clock, reading touches no file. Any thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "session/agent_session.hpp"

namespace tavrin::persist {

struct CheckpointDecision {
    std::string what;
    std::string why;                // left out of the file when empty
    std::vector<std::string> files; // likewise

    bool operator==(const CheckpointDecision&) const = default;
};

// Nothing builds artifacts; a file that holds some has them read, carried and shown.
struct CheckpointArtifact {
    std::string local_id;
    std::string title;
    std::string content_hash;  // left out of the file when empty
    std::string relative_path; // likewise

    bool operator==(const CheckpointArtifact&) const = default;
};

struct Checkpoint {
    std::uint32_t version = 2;
    std::string session_id;
    std::uint32_t epoch = 0;
    std::uint32_t parent_epoch = 0;
    std::string compression_level;
    std::pair<std::uint64_t, std::uint64_t> msg_range{0, 0}; // inclusive indexes
    std::string summary_natural;
    std::vector<std::string> goals;
    std::vector<CheckpointDecision> decisions;
    std::vector<std::string> open_items;
    std::vector<CheckpointArtifact> artifacts;
    std::string created_at;

    bool operator==(const Checkpoint&) const = default;
};

// Sorts the summary's lines into goals, decisions (at most 12) and open items; the
// epoch is parent_epoch + 1, held at 4294967295. Cannot fail.
Checkpoint build_checkpoint(std::string_view session_id, std::uint32_t parent_epoch, std::string_view summary,
                            std::string_view compression_level, std::pair<std::uint64_t, std::uint64_t> msg_range,
                            const Clock& clock = Clock::system());

// The checkpoint as the caller of the commit builds it for a session at `epoch` with
// `message_count` messages: parent epoch = epoch - 1 (not below 0), level "full",
// range 0 .. count - 1 (0 .. 0 when empty), summary from the condensed message.
Checkpoint checkpoint_for_session(std::string_view session_id, const AgentSession& session,
                                  const Clock& clock = Clock::system());

Json checkpoint_json(const Checkpoint& checkpoint);

// The exact file content: two-space indented, all twelve keys, one final line feed.
std::string checkpoint_text(const Checkpoint& checkpoint);

// Strict reader of a checkpoint file's bytes; the error names the first problem.
Result<Checkpoint> parse_checkpoint(std::string_view bytes);

// A session whose only message is the system text, with fresh memory layers, both
// counters 0 and epoch 0.
AgentSession new_session_with_system_text(std::string_view text);

} // namespace tavrin::persist
