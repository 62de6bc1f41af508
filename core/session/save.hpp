#pragma once
// Saving a session: its whole stored form is rewritten from the in-memory state. The
// new journal and layers are staged beside the old ones and the manifest that names
// them is the one commit, so a save cut or failed anywhere leaves the old state or
// the new one, whole. The in-memory messages are never changed. Blocking, on the
// caller's thread; the caller keeps one writer per session at a time.

#include <filesystem>
#include <optional>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "session/agent_session.hpp"
#include "session/checkpoint.hpp"
#include "session/manifest.hpp"

namespace tavrin::persist {

// Writes layers.json (when the state has layers; a failure is only a warning), the
// large tool outputs, messages.jsonl and manifest.json, then deletes outputs the new
// journal no longer names (a failure is only a warning). `manifest` is updated in
// place: msg_count, estimated_tokens, committed_epoch = the state's epoch, updated_at;
// its other fields are kept. Errors carry the I/O error's text.
//
// When manifest.json is there but cannot be read or parsed, the journal it stood for
// was never read into memory: it is kept beside, as messages.jsonl.kept-STAMP, before
// the new one goes in (a save that cannot keep it fails).
Result<void> save_session(const std::filesystem::path& session_folder, const AgentSession& state, Manifest& manifest,
                          const Clock& clock = Clock::system());

// Whether memory layers that cannot be written fail the save. They must where the
// stored layers file may hold another epoch's records (a rollback, a new epoch).
enum class LayersWrite { best_effort, required };
Result<void> save_session(const std::filesystem::path& session_folder, const AgentSession& state, Manifest& manifest,
                          LayersWrite layers, const Clock& clock = Clock::system());

// The save of a state whose epoch moved on: `checkpoint` (of the state's epoch, newer
// than the manifest's committed epoch, else the stale error before anything is
// touched) is written first and becomes part of the same commit. Until the manifest
// names the new state the checkpoint stands above the committed epoch, where a load
// drops it. Nothing is pruned: the older checkpoints go at the end of a finished turn
// (save_finished_turn). Here the memory layers belong to the new epoch, so a failure
// to write them fails the save.
Result<void> save_session_with_checkpoint(const std::filesystem::path& session_folder, const AgentSession& state,
                                          const Checkpoint& checkpoint, Manifest& manifest,
                                          const Clock& clock = Clock::system());

// Keeps the folder's journals and layers files (the usual and the staged ones) beside
// as NAME.kept-STAMP, for a stored state that could not be read before something
// writes over it. False (with a warning) when one of them is there and could not be
// kept: then nothing may write over it. An absent folder has nothing to keep.
bool keep_unread_beside(const std::filesystem::path& session_folder, const Clock& clock = Clock::system());

// The save of a finished turn, as the chat turn and the probe run it. The manifest
// starts fresh, carrying the stored one's creation time and committed epoch; a state
// whose epoch is above that epoch is saved with its checkpoint. A manifest.json that
// is there but unreadable tells no epoch: the newest checkpoint on disk stands for it,
// so no checkpoint is rewritten for an epoch the folder already has. Once stored, all
// but the three newest checkpoints are pruned. The manifest as written is the result.
Result<Manifest> save_finished_turn(const std::filesystem::path& session_folder, const std::string& session_id,
                                    const std::string& work_dir, const AgentSession& state,
                                    const Clock& clock = Clock::system());

} // namespace tavrin::persist
