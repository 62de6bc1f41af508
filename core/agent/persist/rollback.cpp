/*
 * Takes a session back to an older checkpoint and makes that the committed state. The new session
 * does not replay the old messages: it starts with a fixed system text and one user message that
 * carries the checkpoint's resume text. The target is checked and loaded and the epochs are listed
 * before a file is deleted, so a failure in those steps leaves disk and manifest unchanged.
 */
#include "agent/persist/rollback.hpp"

#include "agent/persist/checkpoint_store.hpp"
#include "agent/persist/save.hpp"
#include "agent/persist/store_folder.hpp"
#include "agent/persist/texts.hpp"

namespace tavrin::persist {

Result<std::pair<AgentSession, Checkpoint>> rollback_to_epoch(const std::filesystem::path& session_folder,
                                                               std::uint32_t target, Manifest& manifest,
                                                               const Clock& clock)
{
    // The committed epoch itself is refused too: with 5 committed, 4 is the newest possible
    // target.
    if (target >= manifest.committed_epoch)
        return fail(fmt::format(fmt::runtime(err_rollback_not_older), target, manifest.committed_epoch));
    auto loaded = TRY(load_checkpoint(session_folder, target));
    if (!loaded)
        return fail(fmt::format(fmt::runtime(err_checkpoint_not_found), target));
    Checkpoint checkpoint = std::move(*loaded);

    AgentSession session = new_session_with_system_text(rollback_system_text);
    session.epoch = checkpoint.epoch;
    session.messages.push_back(llm::ChatMessage::text(
        llm::Role::user,
        fmt::format("[Restored checkpoint epoch {}]\n\n{}", checkpoint.epoch, checkpoint_resume_text(checkpoint))));

    auto epochs = TRY(list_checkpoint_epochs(session_folder));
    if (auto folder = StoreFolder::open(session_folder, Create::no); folder) {
        if (auto cps = folder->sub(checkpoints_folder, Create::no); cps) {
            for (std::uint32_t epoch : epochs) {
                // With target 3 and epochs 2 to 5 on disk, 4 and 5 are deleted along with their
                // temporaries.
                if (epoch <= target)
                    continue;
                // A file that cannot be deleted (already gone, or the like) stays.
                (void)cps->remove_file(checkpoint_file_name(epoch));
                (void)cps->remove_file(checkpoint_file_name(epoch) + std::string(temp_suffix));
            }
        }
    }

    // Changes the caller's manifest in place, so that save_session gets the lowered epoch and the
    // reason for it.
    manifest.committed_epoch = target;
    manifest.restore_degraded = fmt::format("{}{}", degraded_manual_rollback_prefix, target);
    TRY(save_session(session_folder, session, manifest, clock));
    TRY(prune_checkpoints(session_folder));
    return std::pair{std::move(session), std::move(checkpoint)};
}

} // namespace tavrin::persist
