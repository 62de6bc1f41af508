#pragma once
// Turning a stored session back to an older checkpoint: the newer checkpoints are
// deleted and the session is replaced by a two-message conversation (system, user)
// that carries the checkpoint's resume text. Takes no lock (the caller makes sure no
// turn of the session is running). Blocking, on the caller's thread.

#include <cstdint>
#include <filesystem>
#include <utility>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "session/agent_session.hpp"
#include "session/checkpoint.hpp"
#include "session/manifest.hpp"

namespace tavrin::persist {

// Fails untouched when the target is not older than the manifest's committed epoch or
// its checkpoint cannot be loaded. Otherwise deletes every checkpoint (and ".tmp")
// above the target, marks the manifest "manual_rollback_to_<target>", saves the new
// session and prunes. `manifest` is changed in place, also when a later step fails.
Result<std::pair<AgentSession, Checkpoint>> rollback_to_epoch(const std::filesystem::path& session_folder,
                                                              std::uint32_t target, Manifest& manifest,
                                                              const Clock& clock = Clock::system());

} // namespace tavrin::persist
