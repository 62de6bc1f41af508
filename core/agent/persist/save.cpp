#include "agent/persist/save.hpp"

#include "agent/context/context.hpp"
#include "agent/persist/layers_file.hpp"
#include "agent/persist/outputs.hpp"
#include "agent/persist/texts.hpp"
#include "base/log.hpp"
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

// Before anything is staged again, a state an earlier save committed but did not move
// into place is moved now: its manifest names the staged files a new save overwrites.
Result<void> settle_staged(const store::StoreFolder& folder)
{
    if (folder.kind(manifest_file) != store::EntryKind::file)
        return {};
    auto bytes = folder.read_whole(manifest_file);
    if (!bytes)
        return {};
    auto stored = parse_manifest(*bytes);
    if (!stored || (!stored->journal_file && !stored->layers_file))
        return {};
    TRY(move_into_place(folder, *stored));
    return write_manifest(folder, *stored);
}

} // namespace

Result<void> save_session(const std::filesystem::path& session_folder, const AgentSession& state, Manifest& manifest,
                          const Clock& clock)
{
    auto folder = TRY(store::StoreFolder::open(session_folder, store::Create::yes));
    TRY(settle_staged(folder));

    // The new journal and layers are staged beside the old ones, so a cut before the
    // manifest names them leaves the old state whole, and one after it the new one.
    // The journal is the authority; memory layers that cannot be stored are rebuilt
    // by later condensations, so their failure does not stop the save.
    bool layers_staged = false;
    if (state.layers) {
        if (auto written = write_layers(folder, *state.layers, state.epoch, staged_layers_file); !written)
            log::get(log_target)->warn("{} e={}", log_layers_write_failed, written.error().message);
        else
            layers_staged = true;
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

    if (auto pruned = prune_orphan_outputs(session_folder); !pruned)
        log::get(log_target)->warn("{} e={}", log_prune_after_save_failed, pruned.error().message);
    return {};
}

} // namespace tavrin::persist
