#pragma once
// Saving a session: its whole stored form is rewritten from the in-memory state, in
// the fixed order layers, outputs, journal, manifest, pruning, so a save that stops
// early leaves every later file in its previous version. The in-memory messages are
// never changed. Blocking, on the caller's thread; the caller keeps one writer per
// session at a time.

#include <filesystem>

#include "agent/persist/agent_session.hpp"
#include "agent/persist/manifest.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"

namespace tavrin::persist {

// Writes layers.json (when the state has layers; a failure is only a warning), the
// large tool outputs, messages.jsonl and manifest.json, then deletes outputs the new
// journal no longer names (a failure is only a warning). `manifest` is updated in
// place: msg_count, estimated_tokens, committed_epoch = the state's epoch, updated_at;
// its other fields are kept. Errors carry the I/O error's text.
Result<void> save_session(const std::filesystem::path& session_folder, const AgentSession& state, Manifest& manifest,
                          const Clock& clock = Clock::system());

} // namespace tavrin::persist
