#pragma once
// The turn flusher: keeps a stored session's folder up to date while a turn runs.
// With an unchanged epoch it appends the messages added since the last flush to
// messages.jsonl and rewrites the manifest; when the epoch moved on it commits a
// checkpoint for the new epoch and saves the whole session.
//
// The whole session is also written (instead of an append) when the files on disk are
// not known to match the messages: at the first flush of a turn when manifest.json is
// missing or unreadable, records another msg_count than the flusher starts from, or
// the creator said so (a rewind, a restore from a checkpoint, a load that reported
// `repaired`); whenever the session
// holds fewer messages than were flushed; and at the flush after a failed append or
// save, which is how a failure is retried.
//
// Best effort: failures become warnings, the in-memory session is never changed and
// the turn goes on. One TurnFlusher per turn, shared between the chat command and the
// agent's run; its lock (the turn-flush lock, poisoned when a holder throws) serialises
// the flushes and the rollback of a failed turn. flush_turn runs on the agent task's
// thread and blocks it for the file work.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/guarded.hpp"
#include "session/agent_session.hpp"
#include "session/manifest.hpp"

namespace tavrin::persist {

// What the creator knows about the files on disk before the turn. manifest.json can
// only tell whether the message count agrees, so whenever the messages in memory may
// differ from the journal's with the same count the creator says rewrite.
enum class DiskSync {
    verify,  // check manifest.json at the first flush
    rewrite, // they differ: the session was rewound or restored from a checkpoint, or
             // its load reported `repaired` (see disk_sync_after_load)
};

struct TurnFlushState {
    std::filesystem::path session_folder;
    std::string session_id;
    Manifest manifest;             // the flusher's working copy
    std::size_t flushed_count = 0; // messages the journal holds as far as the flusher knows
    std::uint32_t committed_at_start = 0;
    std::uint32_t last_epoch = 0;
    bool first_flush = true;      // the turn's first flush has not happened yet
    bool rewrite_pending = false; // the next flush writes the whole session
    DiskSync sync = DiskSync::verify;
};

struct LoadedSession;

// The DiskSync for the first turn over a session as `loaded` gave it: rewrite when the
// load repaired anything, else verify.
DiskSync disk_sync_after_load(const LoadedSession& loaded);

class TurnFlusher {
public:
    // committed_at_start is the manifest's committed_epoch; last_epoch is the epoch the
    // folder holds the messages at (a new one at the first flush commits a checkpoint).
    TurnFlusher(std::filesystem::path session_folder, std::string session_id, Manifest manifest,
                std::size_t flushed_count, std::uint32_t last_epoch, DiskSync sync = DiskSync::verify);

    // The turn-flush lock.
    Guarded<TurnFlushState>& state() { return m_state; }

private:
    Guarded<TurnFlushState> m_state;
};

// The flusher of a turn that starts over `flushed_count` messages at `epoch`, as the
// chat command makes it: its manifest is a fresh one carrying the stored manifest's
// creation time and committed epoch. `disk_may_differ`: the folder is not known to
// hold these messages (DiskSync::rewrite).
std::shared_ptr<TurnFlusher> make_turn_flusher(const std::filesystem::path& session_folder,
                                               const std::string& session_id, const std::string& work_dir,
                                               std::size_t flushed_count, std::uint32_t epoch, bool disk_may_differ);

// Brings the session folder up to date with `session`. Without a flusher returns at
// once; with a poisoned lock it only logs.
void flush_turn(const std::shared_ptr<TurnFlusher>& flusher, const AgentSession& session,
                const Clock& clock = Clock::system());
void flush_turn(TurnFlusher& flusher, const AgentSession& session, const Clock& clock = Clock::system());

// The turn loop's flusher hook (AgentRunRequest::turn_flusher) for `flusher`.
std::function<void(const AgentSession&)> flusher_hook(std::shared_ptr<TurnFlusher> flusher);

// After a failed or cancelled turn, under the turn-flush lock: stores the restored
// pre-turn session as a finished turn would (at its epoch; with that epoch's checkpoint
// when it is above the epoch committed at the turn's start; its layers written or the
// save failed), then deletes the checkpoints above its epoch, which the turn committed,
// and resets the counters. A save that fails changes nothing more: the folder keeps the
// whole state last committed. Failures are warnings; a poisoned lock skips everything.
void rollback_turn(TurnFlusher& flusher, const AgentSession& restored, const Clock& clock = Clock::system());

} // namespace tavrin::persist
