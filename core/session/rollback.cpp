/*
 * Replaces a stored session with a short conversation rebuilt from an older checkpoint. Whatever
 * can fail without harm comes first: the age check, loading the checkpoint and listing the epochs
 * all precede the first change to the manifest. Then save_session commits the new state, and the
 * checkpoint clean-up follows it.
 */
#include "session/rollback.hpp"

#include "session/checkpoint_store.hpp"
#include "session/save.hpp"
#include "session/texts.hpp"
#include "store/store_folder.hpp"

namespace tavrin::persist {

Result<std::pair<AgentSession, Checkpoint>> rollback_to_epoch(const std::filesystem::path& session_folder,
                                                              std::uint32_t target, Manifest& manifest,
                                                              const Clock& clock)
{
    // With committed epoch 5, targets 0 to 4 pass and 5 is refused.
    if (target >= manifest.committed_epoch)
        return fail(fmt::format(fmt::runtime(err_rollback_not_older), target, manifest.committed_epoch));
    auto loaded = TRY(load_checkpoint(session_folder, target));
    if (!loaded)
        return fail(fmt::format(fmt::runtime(err_checkpoint_not_found), target));
    Checkpoint checkpoint = std::move(*loaded);

    AgentSession session = new_session_with_system_text(rollback_system_text);
    // The save copies this epoch into manifest.committed_epoch, so it has to be set before then.
    session.epoch = checkpoint.epoch;
    session.messages.push_back(
        llm::ChatMessage::text(llm::Role::user, fmt::format("[Restored checkpoint epoch {}]\n\n{}", checkpoint.epoch,
                                                            checkpoint_resume_text(checkpoint))));

    auto epochs = TRY(list_checkpoint_epochs(session_folder));

    manifest.committed_epoch = target;
    manifest.restore_degraded = fmt::format("{}{}", degraded_manual_rollback_prefix, target);
    // The newer checkpoints go only once the rolled-back state is on disk: cut off
    // before, the old manifest still names them; after, a load clears what is left.
    TRY(save_session(session_folder, session, manifest, clock));
    remove_checkpoints_above(session_folder, epochs, target);
    // An error from here reaches the caller although the rolled-back state is already stored.
    TRY(prune_checkpoints(session_folder));
    return std::pair{std::move(session), std::move(checkpoint)};
}

} // namespace tavrin::persist
