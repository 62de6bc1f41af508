#pragma once
// Loading a stored session. Built to survive damage: a journal line that does not
// parse (or is not UTF-8) is skipped with a warning; a missing, empty, unreadable or
// corrupt journal, and a corrupt manifest, fall back to the newest readable checkpoint,
// which gives a short degraded session carrying the checkpoint's resume text.
//
// A load only reads, with one exception: a load from the journal deletes checkpoints
// above the manifest's committed epoch (left by a rollback or a failed turn that was
// cut off), so that the listing, the rollback and the session agree. Nothing else in the session folder is
// written, renamed or deleted. Nothing is read through a symbolic link. Blocking, on the
// caller's thread, no lock.

#include <filesystem>
#include <optional>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "session/agent_session.hpp"
#include "session/manifest.hpp"

namespace tavrin::persist {

struct LoadedSession {
    AgentSession session;
    // As stored after a normal load (nothing changed); a fresh one with
    // restore_degraded "checkpoint_fallback" after the fallback.
    Manifest manifest;
    // The messages are not exactly the journal's records: a line was skipped, the
    // tool-call repair changed the list (merged, added a stub, dropped or reordered a
    // result), or they come from the checkpoint fallback. The journal on disk then holds
    // another list than memory even where the counts agree, so the turn flusher made
    // for this session must be created with DiskSync::rewrite.
    bool repaired = false;
    // A stored journal or layers file was there but could not be read (an I/O error, not
    // a regular file, past its size bound): what memory holds does not stand for it, so
    // it is kept beside (keep_unread_beside) before anything writes over it.
    bool unread = false;

    bool operator==(const LoadedSession&) const = default;
};

// Nothing: nothing usable is stored. An error: an I/O error (or, for a manifest that
// is not UTF-8, "stream did not contain valid UTF-8").
using LoadOutcome = Result<std::optional<LoadedSession>>;

// No manifest.json as a regular file: nothing (no checkpoint is consulted). Otherwise
// the journal's messages with their outputs put back, repaired, with the layers of the
// committed epoch; or the checkpoint fallback.
LoadOutcome load_session(const std::filesystem::path& session_folder, const Clock& clock = Clock::system());

// The newest checkpoint that reads, as a two-message session (system, user) with empty
// layers, the checkpoint's epoch and a fresh manifest (msg_count 2, empty work_dir,
// restore_degraded "checkpoint_fallback"). Unreadable and corrupt checkpoints are
// passed over silently.
LoadOutcome restore_from_checkpoint_fallback(const std::filesystem::path& session_folder,
                                             const Clock& clock = Clock::system());

} // namespace tavrin::persist
