#pragma once
// The session store's own texts: folder and file names, fixed content, error texts
// and log lines.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin::persist {

inline constexpr std::string_view log_target = "tavrin::agent::persist";
inline constexpr std::string_view agent_log_target = "tavrin::agent";

// ---- layout under a session folder (the shared names are in store/texts.hpp) ---------
inline constexpr std::string_view manifest_file = "manifest.json";
inline constexpr std::string_view layers_file = "layers.json";
// A save writes the new state under these names first; the manifest that names them is
// the commit, and they are renamed over the usual names after it.
inline constexpr std::string_view staged_journal_file = "messages.next.jsonl";
inline constexpr std::string_view staged_layers_file = "layers.next.json";
inline constexpr std::string_view checkpoints_folder = "checkpoints";
// A journal (or layers file) kept beside when the manifest that stood for it, or the
// file itself, could not be read: messages.jsonl.kept-20250301T081542Z (a number added
// when that name is taken).
inline constexpr std::string_view kept_copy_infix = ".kept-";

inline constexpr std::size_t max_session_id_bytes = 128;

// ---- manifest -----------------------------------------------------------------------
inline constexpr std::uint32_t manifest_version = 1;
inline constexpr std::string_view degraded_checkpoint_fallback = "checkpoint_fallback";
inline constexpr std::string_view degraded_manual_rollback_prefix = "manual_rollback_to_";

// ---- externalised outputs -----------------------------------------------------------
inline constexpr std::size_t inline_output_limit = 8192; // bytes kept in the journal line

// The error of a referenced output file that holds nothing.
inline constexpr std::string_view empty_output_error = "file is empty";

// ---- layers file --------------------------------------------------------------------
inline constexpr std::uint32_t layers_version = 1;

// ---- checkpoint files ---------------------------------------------------------------
inline constexpr std::uint32_t checkpoint_version = 2;
inline constexpr std::string_view checkpoint_prefix = "epoch-";
inline constexpr std::string_view checkpoint_suffix = ".json";
inline constexpr std::string_view compression_full = "full";
inline constexpr std::size_t checkpoint_max_decisions = 12;
inline constexpr std::size_t checkpoint_goal_fallback_chars = 200;
inline constexpr std::size_t checkpoints_kept = 3;
inline constexpr std::size_t summary_preview_chars = 160;

// ---- restore paths ------------------------------------------------------------------
inline constexpr std::string_view fallback_system_text =
    "You are a coding agent. Earlier conversation was restored from a checkpoint after storage damage.";
// "[Restored checkpoint epoch N — prior tool chain unavailable]\n\n" + resume text
inline constexpr std::string_view fallback_user_head = "[Restored checkpoint epoch ";
inline constexpr std::string_view fallback_user_tail = " \u2014 prior tool chain unavailable]\n\n";
inline constexpr std::string_view rollback_system_text =
    "You are a coding agent. Conversation restored from a checkpoint.";

// ---- error texts --------------------------------------------------------------------
// "stale checkpoint epoch {} (committed={})"
inline constexpr std::string_view err_stale_checkpoint = "stale checkpoint epoch {} (committed={})";
// "rollback target {} must be older than committed {}"
inline constexpr std::string_view err_rollback_not_older = "rollback target {} must be older than committed {}";
// "checkpoint epoch {} not found"
inline constexpr std::string_view err_checkpoint_not_found = "checkpoint epoch {} not found";

// ---- log lines ----------------------------------------------------------------------
inline constexpr std::string_view log_layers_write_failed = "layers.json write failed; messages still authoritative";
inline constexpr std::string_view log_prune_after_save_failed = "orphan outputs prune after save failed";
inline constexpr std::string_view log_journal_kept = "journal kept beside an unreadable manifest";
inline constexpr std::string_view log_journal_not_kept = "journal of an unreadable session could not be kept";
inline constexpr std::string_view log_unread_kept = "stored file that could not be read kept beside";
inline constexpr std::string_view log_prune_one_failed = "failed to prune orphan output";
inline constexpr std::string_view log_layers_unreadable = "layers.json unreadable";
inline constexpr std::string_view log_layers_corrupt = "layers.json corrupt";
inline constexpr std::string_view log_missing_output = "missing external tool output; keeping stub";

inline constexpr std::string_view log_journal_missing = "messages.jsonl missing; checkpoint fallback";
inline constexpr std::string_view log_corrupt_manifest = "corrupt manifest; trying checkpoint fallback";
inline constexpr std::string_view log_uncommitted_checkpoints = "checkpoints above the committed epoch removed";
inline constexpr std::string_view log_corrupt_journal = "corrupt messages.jsonl; checkpoint fallback";
inline constexpr std::string_view log_journal_empty = "messages.jsonl empty or unreadable; checkpoint fallback";
inline constexpr std::string_view log_skip_bad_line = "skip bad jsonl line";

inline constexpr std::string_view log_gc_after_checkpoint_failed = "session gc after checkpoint failed";
inline constexpr std::string_view log_prune_checkpoint_failed = "failed to prune checkpoint";
inline constexpr std::string_view log_autopilot_gc = "session autopilot gc";
inline constexpr std::string_view log_corrupt_checkpoint = "corrupt checkpoint skipped";

inline constexpr std::string_view log_flusher_poisoned = "turn flusher lock poisoned; skip flush";
inline constexpr std::string_view log_flush_commit_failed = "turn flush checkpoint commit failed";
inline constexpr std::string_view log_flush_save_failed = "turn flush save failed";
inline constexpr std::string_view log_flush_append_failed = "turn flush append failed";
inline constexpr std::string_view log_rollback_poisoned = "turn flusher lock poisoned; skip disk rollback";
inline constexpr std::string_view log_rollback_save_failed = "turn rollback save failed";

} // namespace tavrin::persist
