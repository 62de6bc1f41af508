/*
 * Holds constants only, as inline constexpr values, so each including source shares one
 * definition. The error texts with {} are templates filled by position: rollback_to_epoch passes
 * them through fmt::runtime, so a placeholder without a matching argument shows up as an exception
 * at run time, not as a build error. With target 5 and committed epoch 5, the rollback text reads
 * "rollback target 5 must be older than committed 5". Changing the number or order of placeholders
 * therefore means changing the callers too.
 */
#pragma once
// The texts of loading, checkpoints, the turn flusher and rollback: fixed content,
// error texts and log lines. The layout names live in texts.hpp.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::persist {

// ---- checkpoint files -------------------------------------------------------------
inline constexpr std::uint32_t checkpoint_version = 2;
inline constexpr std::string_view checkpoint_prefix = "epoch-";
inline constexpr std::string_view checkpoint_suffix = ".json";
inline constexpr std::string_view compression_full = "full";
inline constexpr std::size_t checkpoint_max_decisions = 12;
inline constexpr std::size_t checkpoint_goal_fallback_chars = 200;
inline constexpr std::size_t checkpoints_kept = 3;
inline constexpr std::size_t summary_preview_chars = 160;

// ---- restore paths -----------------------------------------------------------------
inline constexpr std::string_view fallback_system_text =
    "You are a coding agent. Earlier conversation was restored from a checkpoint after storage damage.";
// "[Restored checkpoint epoch N — prior tool chain unavailable]\n\n" + resume text
inline constexpr std::string_view fallback_user_head = "[Restored checkpoint epoch ";
// Opens with a space because the epoch number comes right before it, and ends with two line feeds
// so that the resume text starts its own paragraph. Epoch 7 gives "[Restored checkpoint epoch 7 —
// prior tool chain unavailable]".
inline constexpr std::string_view fallback_user_tail = " \u2014 prior tool chain unavailable]\n\n";
// System message of the session that rollback_to_epoch builds. The user message there has its own
// shorter heading, without the tail above.
inline constexpr std::string_view rollback_system_text = "You are a coding agent. Conversation restored from a checkpoint.";

// ---- error texts -------------------------------------------------------------------
// "stale checkpoint epoch {} (committed={})"
inline constexpr std::string_view err_stale_checkpoint = "stale checkpoint epoch {} (committed={})";
// "rollback target {} must be older than committed {}"
inline constexpr std::string_view err_rollback_not_older = "rollback target {} must be older than committed {}";
// "checkpoint epoch {} not found"
inline constexpr std::string_view err_checkpoint_not_found = "checkpoint epoch {} not found";

// ---- log lines ---------------------------------------------------------------------
inline constexpr std::string_view agent_log_target = "tavrin::agent";

// None of the log texts has a placeholder, so an epoch, path or error must be added by the format
// string at the logging call.
inline constexpr std::string_view log_journal_missing = "messages.jsonl missing; checkpoint fallback";
inline constexpr std::string_view log_corrupt_manifest = "corrupt manifest; trying checkpoint fallback";
inline constexpr std::string_view log_corrupt_journal = "corrupt messages.jsonl; checkpoint fallback";
inline constexpr std::string_view log_journal_empty = "messages.jsonl empty or unreadable; checkpoint fallback";
inline constexpr std::string_view log_skip_bad_line = "skip bad jsonl line";

inline constexpr std::string_view log_gc_after_checkpoint_failed = "session gc after checkpoint failed";
inline constexpr std::string_view log_prune_checkpoint_failed = "failed to prune checkpoint";
inline constexpr std::string_view log_autopilot_gc = "session autopilot gc";
inline constexpr std::string_view log_corrupt_checkpoint = "corrupt checkpoint skipped";

// Names the flush as the skipped step; log_rollback_poisoned reports the same lock state for the
// disk rollback.
inline constexpr std::string_view log_flusher_poisoned = "turn flusher lock poisoned; skip flush";
inline constexpr std::string_view log_flush_commit_failed = "turn flush checkpoint commit failed";
inline constexpr std::string_view log_flush_save_failed = "turn flush save failed";
inline constexpr std::string_view log_flush_append_failed = "turn flush append failed";
inline constexpr std::string_view log_rollback_poisoned = "turn flusher lock poisoned; skip disk rollback";
inline constexpr std::string_view log_rollback_save_failed = "turn rollback save failed";
inline constexpr std::string_view log_rollback_manifest_failed = "turn rollback manifest failed";

} // namespace tavrin::persist
