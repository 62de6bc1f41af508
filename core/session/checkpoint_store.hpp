#pragma once
// The checkpoint files of a session folder: "checkpoints/epoch-N.json", one per
// committed epoch, the newest three kept. Committing refuses an epoch that is not newer
// than the manifest's, replaces the file atomically, records the epoch in the manifest
// and prunes. The read side lists, loads and renders checkpoints without changing them.
//
// Nothing is reached through a symbolic link: a linked session or checkpoint folder
// counts as absent, a linked checkpoint file as missing. Blocking, on the caller's
// thread; the caller keeps one writer per session folder at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "session/checkpoint.hpp"
#include "session/manifest.hpp"

namespace tavrin::persist {

// "epoch-N.json" with N in decimal, no leading zeros.
std::string checkpoint_file_name(std::uint32_t epoch);

// session folder / "checkpoints" / "epoch-N.json". Only forms the path.
std::filesystem::path checkpoint_path(const std::filesystem::path& session_folder, std::uint32_t epoch);

// The epoch a file name stands for: "epoch-", an optional '+', decimal digits (leading
// zeros allowed) no larger than 4294967295, ".json". Nothing for any other name.
std::optional<std::uint32_t> checkpoint_epoch_of(std::string_view file_name);

// The epochs of the checkpoint files present, ascending. A missing (or linked)
// checkpoint folder gives an empty list; a session or checkpoint folder that is there
// but cannot be opened or read is an error.
Result<std::vector<std::uint32_t>> list_checkpoint_epochs(const std::filesystem::path& session_folder);

// Deletes the checkpoint files (and their ".tmp" files) of the listed epochs above
// `committed`; a file that cannot be deleted stays. Not one of them is a committed
// state: a rollback or a failed turn left them, or a commit whose manifest never landed.
void remove_checkpoints_above(const std::filesystem::path& session_folder, const std::vector<std::uint32_t>& epochs,
                              std::uint32_t committed);

struct PruneCounts {
    std::size_t checkpoints_removed = 0;
    std::size_t outputs_removed = 0;
};

// Deletes all but the three newest checkpoints (with their ".tmp" files), then the
// output files the journal no longer names.
Result<PruneCounts> prune_checkpoints(const std::filesystem::path& session_folder);

// The checkpoint of `epoch`: nothing when its file is missing, not a regular file or
// corrupt (corrupt: warning "corrupt checkpoint skipped"); an unreadable file is an
// error.
Result<std::optional<Checkpoint>> load_checkpoint(const std::filesystem::path& session_folder, std::uint32_t epoch);

struct CheckpointSummary {
    std::uint32_t epoch = 0;
    std::uint32_t parent_epoch = 0;
    std::string compression_level;
    std::string summary_preview;
    std::string created_at;
    // The file of this epoch is there but could not be read: the error, the other
    // fields empty.
    std::optional<std::string> unreadable;

    bool operator==(const CheckpointSummary&) const = default;
};

// The row's five fields in order; a marked row adds "unreadable" after them.
Json checkpoint_summary_json(const CheckpointSummary& row);

// One row per readable checkpoint, newest first by file name; missing and corrupt
// epochs are skipped; a file that cannot be read gives a row marked `unreadable`. Only
// a checkpoint folder that cannot be listed fails the listing.
Result<std::vector<CheckpointSummary>> list_checkpoints(const std::filesystem::path& session_folder);

// Trimmed; past 160 characters, the first 160 and "…".
std::string summary_preview(std::string_view text);

// The summary, goals, decisions, open items and artifacts as plain text sections
// separated by blank lines; empty sources give no section.
std::string checkpoint_resume_text(const Checkpoint& checkpoint);

// The item texts the resume text and the diff show for a decision and an artifact.
std::string decision_item_text(const CheckpointDecision& decision);
std::string artifact_item_text(const CheckpointArtifact& artifact);

} // namespace tavrin::persist
