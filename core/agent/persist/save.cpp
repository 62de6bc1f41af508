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

Result<void> save_session(const std::filesystem::path& session_folder, const AgentSession& state, Manifest& manifest,
                          const Clock& clock)
{
    auto folder = TRY(store::StoreFolder::open(session_folder, store::Create::yes));

    // The journal is the authority; memory layers that cannot be stored are rebuilt
    // by later condensations, so their failure does not stop the save.
    if (state.layers) {
        if (auto written = write_layers(folder, *state.layers, state.epoch); !written)
            log::get(log_target)->warn("{} e={}", log_layers_write_failed, written.error().message);
    }

    std::vector<llm::ChatMessage> journal = state.messages;
    TRY(externalize_tool_outputs(folder, journal));
    for (auto& message : journal)
        store::strip_image_parts(message);

    std::string ts = now_rfc3339(clock);
    // The content step runs once, so the journal copy can move into its records.
    TRY(folder.replace(store::journal_file, [&](store::FileSink& sink) -> Result<void> {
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
    TRY(write_manifest(folder, manifest));

    if (auto pruned = prune_orphan_outputs(session_folder); !pruned)
        log::get(log_target)->warn("{} e={}", log_prune_after_save_failed, pruned.error().message);
    return {};
}

} // namespace tavrin::persist
