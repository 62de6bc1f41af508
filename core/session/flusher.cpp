#include "session/flusher.hpp"

#include <algorithm>
#include <exception>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "context/context.hpp"
#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
#include "session/flusher_journal.hpp"
#include "session/load.hpp"
#include "session/save.hpp"
#include "session/texts.hpp"
#include "store/journal.hpp"
#include "store/store_folder.hpp"
#include "store/texts.hpp"

namespace tavrin::persist {

namespace {

// Whether manifest.json says the journal holds exactly the messages the flusher starts
// from. Anything unreadable counts as a mismatch.
bool disk_matches(const TurnFlushState& s)
{
    if (s.sync == DiskSync::rewrite)
        return false;
    auto folder = store::StoreFolder::open(s.session_folder, store::Create::no);
    if (!folder || folder->kind(manifest_file) != store::EntryKind::file ||
        folder->kind(store::journal_file) != store::EntryKind::file)
        return false;
    auto bytes = folder->read_whole(manifest_file);
    if (!bytes)
        return false;
    auto stored = parse_manifest(*bytes);
    // A state still in its staged files is not where appends go.
    return stored && stored->msg_count == s.flushed_count && !stored->journal_file && !stored->layers_file;
}

void save_whole(TurnFlushState& s, const AgentSession& session, const Clock& clock)
{
    if (auto saved = save_session(s.session_folder, session, s.manifest, clock); !saved) {
        log::get(log_target)->warn("{} e={}", log_flush_save_failed, saved.error().message);
        s.rewrite_pending = true;
    } else {
        s.rewrite_pending = false;
    }
}

// The checkpoint and the whole session are one commit; an epoch that is not newer than
// the committed one gets no checkpoint and is saved plainly.
void new_epoch(TurnFlushState& s, const AgentSession& session, const Clock& clock)
{
    Checkpoint cp = checkpoint_for_session(s.session_id, session, clock);
    if (cp.epoch <= s.manifest.committed_epoch) {
        log::get(log_target)
            ->warn("{} e={}", log_flush_commit_failed,
                   fmt::format(fmt::runtime(err_stale_checkpoint), cp.epoch, s.manifest.committed_epoch));
        save_whole(s, session, clock);
        s.last_epoch = session.epoch;
        return;
    }
    if (auto saved = save_session_with_checkpoint(s.session_folder, session, cp, s.manifest, clock); !saved) {
        log::get(log_target)->warn("{} e={}", log_flush_save_failed, saved.error().message);
        s.rewrite_pending = true;
        return;
    }
    s.rewrite_pending = false;
    s.last_epoch = session.epoch;
}

// Appends messages [flushed_count, count) and rewrites the manifest. `journal_done`
// tells whether every record reached the disk before a failure.
Result<void> append_new(TurnFlushState& s, const AgentSession& session, std::size_t count, const Clock& clock,
                        bool& journal_done)
{
    auto folder = TRY(store::StoreFolder::open(s.session_folder, store::Create::yes));
    auto journal = TRY(JournalAppender::open(s.session_folder));
    std::string ts = now_rfc3339(clock);
    for (std::size_t i = s.flushed_count; i < count; ++i) {
        llm::ChatMessage copy = session.messages[i];
        store::strip_image_parts(copy);
        std::string line = dump_json(store::jsonl_record_json(store::JsonlRecord{ts, std::move(copy)}));
        line += '\n';
        TRY(journal.append_line(line));
    }
    TRY(journal.sync());
    journal_done = true;

    s.manifest.msg_count = count;
    s.manifest.estimated_tokens = agent::estimate_tokens(session.messages);
    s.manifest.updated_at = now_rfc3339(clock);
    TRY(write_manifest(folder, s.manifest));
    return {};
}

void flush_locked(TurnFlushState& s, const AgentSession& session, const Clock& clock)
{
    std::size_t count = session.messages.size();
    if (session.epoch != s.last_epoch) {
        // Until it is saved, the new epoch is tried again at every flush, checkpoint
        // and all: a plain save would commit the epoch without its checkpoint.
        new_epoch(s, session, clock);
        s.first_flush = false;
        s.flushed_count = count;
        return;
    }
    if (std::exchange(s.first_flush, false) && !disk_matches(s))
        s.rewrite_pending = true;
    // Messages already flushed were replaced or removed: appending would skip some.
    if (count < s.flushed_count)
        s.rewrite_pending = true;
    if (s.rewrite_pending) {
        save_whole(s, session, clock);
        s.flushed_count = count;
        return;
    }
    if (count <= s.flushed_count)
        return;
    bool journal_done = false;
    if (auto appended = append_new(s, session, count, clock, journal_done); !appended) {
        log::get(log_target)->warn("{} e={}", log_flush_append_failed, appended.error().message);
        // Which records reached the disk is unknown: the next flush writes them all.
        if (!journal_done)
            s.rewrite_pending = true;
    }
    s.flushed_count = count;
}

} // namespace

DiskSync disk_sync_after_load(const LoadedSession& loaded)
{
    return loaded.repaired ? DiskSync::rewrite : DiskSync::verify;
}

TurnFlusher::TurnFlusher(std::filesystem::path session_folder, std::string session_id, Manifest manifest,
                         std::size_t flushed_count, std::uint32_t last_epoch, DiskSync sync)
{
    (void)m_state.with([&](TurnFlushState& s) {
        s.session_folder = std::move(session_folder);
        s.session_id = std::move(session_id);
        s.committed_at_start = manifest.committed_epoch;
        s.manifest = std::move(manifest);
        s.flushed_count = flushed_count;
        s.last_epoch = last_epoch;
        s.sync = sync;
    });
}

std::shared_ptr<TurnFlusher> make_turn_flusher(const std::filesystem::path& session_folder,
                                               const std::string& session_id, const std::string& work_dir,
                                               std::size_t flushed_count, std::uint32_t epoch, bool disk_may_differ)
{
    CarriedManifest carried = carry_manifest(session_folder, session_id, work_dir);
    // A manifest that did not read tells no epoch and is never written back: the
    // session's own epoch stands, and the first flush saves whole.
    if (carried.stored == StoredManifest::damaged) {
        carried.manifest.committed_epoch = epoch;
        disk_may_differ = true;
    }
    // The flusher starts from the stored epoch, so that an epoch memory moved on to but
    // never stored (its saves failed) is committed with its checkpoint at the first flush.
    // A session behind what is stored is saved plainly, at its own epoch.
    const std::uint32_t stored_epoch = std::min(epoch, carried.manifest.committed_epoch);
    return std::make_shared<TurnFlusher>(session_folder, session_id, std::move(carried.manifest), flushed_count,
                                         stored_epoch, disk_may_differ ? DiskSync::rewrite : DiskSync::verify);
}

void flush_turn(TurnFlusher& flusher, const AgentSession& session, const Clock& clock)
{
    try {
        auto done = flusher.state().with([&](TurnFlushState& s) { flush_locked(s, session, clock); });
        if (!done)
            log::get(agent_log_target)->warn("{}", log_flusher_poisoned);
    } catch (const std::exception& e) {
        // The lock is poisoned now; the turn goes on without its flushes.
        report_caught_exception();
        log::get(log_target)->warn("{} e={}", log_flush_append_failed, e.what());
    }
}

void flush_turn(const std::shared_ptr<TurnFlusher>& flusher, const AgentSession& session, const Clock& clock)
{
    if (flusher)
        flush_turn(*flusher, session, clock);
}

std::function<void(const AgentSession&)> flusher_hook(std::shared_ptr<TurnFlusher> flusher)
{
    return [flusher = std::move(flusher)](const AgentSession& session) { flush_turn(flusher, session); };
}

void rollback_turn(TurnFlusher& flusher, const AgentSession& restored, const Clock& clock)
{
    auto body = [&](TurnFlushState& s) {
        // The pre-turn state is stored as a finished turn would store it: at its own
        // epoch, with that epoch's checkpoint when it is above what the turn started
        // from, and with its layers or not at all (the layers file may hold records of
        // an epoch the turn committed).
        s.manifest.committed_epoch = s.committed_at_start;
        Result<void> saved;
        if (restored.epoch > s.committed_at_start) {
            Checkpoint cp = checkpoint_for_session(s.session_id, restored, clock);
            saved = save_session_with_checkpoint(s.session_folder, restored, cp, s.manifest, clock);
        } else {
            saved = save_session(s.session_folder, restored, s.manifest, LayersWrite::required, clock);
        }
        s.flushed_count = restored.messages.size();
        s.last_epoch = restored.epoch;
        s.rewrite_pending = !saved;
        if (!saved) {
            // What is on disk is one whole state, the last one committed: nothing more is
            // changed, or the manifest and checkpoints would no longer match it.
            log::get(log_target)->warn("{} e={}", log_rollback_save_failed, saved.error().message);
            return;
        }
        if (auto epochs = list_checkpoint_epochs(s.session_folder); epochs)
            remove_checkpoints_above(s.session_folder, *epochs, restored.epoch);
    };
    try {
        if (!flusher.state().with(body))
            log::get(agent_log_target)->warn("{}", log_rollback_poisoned);
    } catch (const std::exception& e) {
        report_caught_exception();
        log::get(log_target)->warn("{} e={}", log_rollback_save_failed, e.what());
    }
}

} // namespace tavrin::persist
