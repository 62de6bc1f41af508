#include "session/save.hpp"

#include "base/log.hpp"
#include "context/context.hpp"
#include "session/checkpoint_store.hpp"
#include "session/layers_file.hpp"
#include "session/outputs.hpp"
#include "session/texts.hpp"
#include "store/journal.hpp"
#include "store/store_folder.hpp"
#include "store/texts.hpp"

namespace tavrin::persist {

namespace {

// The staged file the manifest names for one of the usual names, if it is still there.
bool staged_present(const store::StoreFolder& folder, const std::optional<std::string>& named, std::string_view staged)
{
    return named && *named == staged && folder.kind(staged) == store::EntryKind::file;
}

// Moves a committed state's staged files over the usual names and stops the manifest
// naming them. Both renames are idempotent: a file already moved is simply absent.
Result<void> move_into_place(const store::StoreFolder& folder, Manifest& manifest)
{
    if (staged_present(folder, manifest.journal_file, staged_journal_file))
        TRY(folder.rename(staged_journal_file, store::journal_file));
    if (staged_present(folder, manifest.layers_file, staged_layers_file))
        TRY(folder.rename(staged_layers_file, layers_file));
    manifest.journal_file.reset();
    manifest.layers_file.reset();
    return {};
}

// Keeps each of `names` beside under a name of its own. Only a file can hold what was
// stored (a link is never followed, a FIFO holds nothing); an entry that cannot even be
// looked at may, and is tried.
Result<void> keep_beside(const store::StoreFolder& folder, std::initializer_list<std::string_view> names,
                         std::string_view log_line, const Clock& clock)
{
    for (std::string_view name : names) {
        const store::EntryKind kind = folder.kind(name);
        if (kind != store::EntryKind::file && kind != store::EntryKind::unreadable)
            continue;
        std::string kept = TRY(folder.keep_copy(name, std::string(kept_copy_infix) + file_stamp(clock)));
        log::get(log_target)->warn("{} path={}", log_line, folder.path_of(kept).string());
    }
    return {};
}

// The journals of a manifest that cannot be read are kept beside under a name of
// their own before anything replaces them: that manifest may have stood for either.
Result<void> keep_unread_journals(const store::StoreFolder& folder, const Clock& clock)
{
    return keep_beside(folder, {store::journal_file, staged_journal_file}, log_journal_kept, clock);
}

// Before anything is staged again, a state an earlier save committed but did not move
// into place is moved now: its manifest names the staged files a new save overwrites.
// A manifest that is there but does not read keeps its journals.
Result<void> settle_stored(const store::StoreFolder& folder, const Clock& clock)
{
    auto bytes = folder.read_whole(manifest_file);
    if (!bytes) {
        if (bytes.error().code == error_code::not_found)
            return {};
        return keep_unread_journals(folder, clock);
    }
    auto stored = parse_manifest(*bytes);
    if (!stored)
        return keep_unread_journals(folder, clock);
    if (!stored->journal_file && !stored->layers_file)
        return {};
    TRY(move_into_place(folder, *stored));
    return write_manifest(folder, *stored);
}

Result<void> save_state(const std::filesystem::path& session_folder, const AgentSession& state,
                        const Checkpoint* checkpoint, Manifest& manifest, LayersWrite layers_write, const Clock& clock)
{
    if (checkpoint && checkpoint->epoch <= manifest.committed_epoch)
        return fail(fmt::format(fmt::runtime(err_stale_checkpoint), checkpoint->epoch, manifest.committed_epoch));
    auto folder = TRY(store::StoreFolder::open(session_folder, store::Create::yes));
    TRY(settle_stored(folder, clock));

    // Above the committed epoch until the commit below: a load before it drops the file.
    if (checkpoint) {
        auto cps = TRY(folder.sub(checkpoints_folder, store::Create::yes));
        TRY(cps.replace(checkpoint_file_name(checkpoint->epoch), checkpoint_text(*checkpoint)));
    }

    // The new journal and layers are staged beside the old ones, so a cut before the
    // manifest names them leaves the old state whole, and one after it the new one.
    // The journal is the authority; within an epoch memory layers that cannot be
    // stored are rebuilt by later condensations, so their failure does not stop the
    // save. Layers of a new epoch do: the old file's would load as the new epoch's.
    bool layers_staged = false;
    if (state.layers) {
        if (auto written = write_layers(folder, *state.layers, state.epoch, staged_layers_file); !written) {
            log::get(log_target)->warn("{} e={}", log_layers_write_failed, written.error().message);
            if (checkpoint || layers_write == LayersWrite::required)
                return fail(written.error());
        } else {
            layers_staged = true;
        }
    }

    std::vector<llm::ChatMessage> journal = state.messages;
    TRY(externalize_tool_outputs(folder, journal));
    for (auto& message : journal)
        store::strip_image_parts(message);

    std::string ts = now_rfc3339(clock);
    // The content step runs once, so the journal copy can move into its records.
    TRY(folder.replace(staged_journal_file, [&](store::FileSink& sink) -> Result<void> {
        for (auto& message : journal) {
            TRY(store::write_jsonl_record(sink, store::JsonlRecord{ts, std::move(message)}));
            TRY(sink.write("\n"));
        }
        return {};
    }));

    manifest.msg_count = state.messages.size();
    manifest.estimated_tokens = agent::estimate_tokens(state.messages);
    manifest.committed_epoch = state.epoch;
    manifest.updated_at = now_rfc3339(clock);
    manifest.journal_file = std::string(staged_journal_file);
    if (layers_staged)
        manifest.layers_file = std::string(staged_layers_file);
    else
        manifest.layers_file.reset();
    TRY(write_manifest(folder, manifest)); // the commit

    TRY(move_into_place(folder, manifest));
    TRY(write_manifest(folder, manifest));

    // Checkpoints are pruned only at the end of a finished turn: a turn that fails
    // after this save is rolled back to a state whose checkpoints must all be there.
    if (auto pruned = prune_orphan_outputs(session_folder); !pruned)
        log::get(log_target)->warn("{} e={}", log_prune_after_save_failed, pruned.error().message);
    return {};
}

} // namespace

Result<void> save_session(const std::filesystem::path& session_folder, const AgentSession& state, Manifest& manifest,
                          const Clock& clock)
{
    return save_state(session_folder, state, nullptr, manifest, LayersWrite::best_effort, clock);
}

Result<void> save_session(const std::filesystem::path& session_folder, const AgentSession& state, Manifest& manifest,
                          LayersWrite layers, const Clock& clock)
{
    return save_state(session_folder, state, nullptr, manifest, layers, clock);
}

Result<void> save_session_with_checkpoint(const std::filesystem::path& session_folder, const AgentSession& state,
                                          const Checkpoint& checkpoint, Manifest& manifest, const Clock& clock)
{
    return save_state(session_folder, state, &checkpoint, manifest, LayersWrite::required, clock);
}

bool keep_unread_beside(const std::filesystem::path& session_folder, const Clock& clock)
{
    auto folder = store::StoreFolder::open(session_folder, store::Create::no);
    if (!folder && folder.error().code == error_code::not_found)
        return true;
    auto kept = folder
                    ? keep_beside(*folder, {store::journal_file, staged_journal_file, layers_file, staged_layers_file},
                                  log_unread_kept, clock)
                    : Result<void>(fail(folder.error()));
    if (!kept) {
        log::get(log_target)
            ->warn("{} e={} path={}", log_journal_not_kept, kept.error().message, session_folder.string());
        return false;
    }
    return true;
}

Result<Manifest> save_finished_turn(const std::filesystem::path& session_folder, const std::string& session_id,
                                    const std::string& work_dir, const AgentSession& state, const Clock& clock)
{
    CarriedManifest carried = carry_manifest(session_folder, session_id, work_dir, clock);
    Manifest manifest = std::move(carried.manifest);
    std::uint32_t committed = manifest.committed_epoch;
    if (carried.stored == StoredManifest::damaged) {
        auto epochs = list_checkpoint_epochs(session_folder);
        committed = !epochs ? state.epoch : epochs->empty() ? 0 : epochs->back();
        manifest.committed_epoch = committed;
    }
    if (state.epoch > committed) {
        Checkpoint checkpoint = checkpoint_for_session(session_id, state, clock);
        TRY(save_session_with_checkpoint(session_folder, state, checkpoint, manifest, clock));
    } else {
        TRY(save_session(session_folder, state, manifest, clock));
    }
    // The turn is over and stored: what its flushes committed may be pruned now.
    if (auto pruned = prune_checkpoints(session_folder); !pruned)
        log::get(log_target)->warn("{} e={}", log_gc_after_checkpoint_failed, pruned.error().message);
    return manifest;
}

} // namespace tavrin::persist
