#include "session/load.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "context/context.hpp"
#include "context/context_repair.hpp"
#include "session/checkpoint.hpp"
#include "session/checkpoint_store.hpp"
#include "session/layers_file.hpp"
#include "session/outputs.hpp"
#include "session/texts.hpp"
#include "store/journal.hpp"
#include "store/store_folder.hpp"
#include "store/texts.hpp"

namespace tavrin::persist {

namespace {

using Absent = std::optional<LoadedSession>;

// The shortest record line: {"ts":"","role":"user","content":""}.
constexpr std::size_t shortest_record = 36;

// The journal's messages in line order. Bad lines (not UTF-8, not a record) are
// skipped with a warning and counted in `skipped`; an open or read failure is the error.
// `expected` (the manifest's count) sizes the list once, within what the file can hold.
Result<std::vector<llm::ChatMessage>> read_journal(const store::StoreFolder& folder, std::string_view name,
                                                   std::size_t expected, std::size_t& skipped)
{
    std::vector<llm::ChatMessage> messages;
    if (auto bytes = folder.size_of(name))
        messages.reserve(std::min(expected, *bytes / shortest_record + 1));
    auto logger = log::get(log_target);
    // A cut inside a multi-byte character loses that line only, like any other torn line.
    TRY(store::read_journal_messages(
        folder, name,
        [&](llm::ChatMessage&& message) -> Result<void> {
            messages.push_back(std::move(message));
            return {};
        },
        [&](std::size_t number, const Error& error) -> Result<void> {
            logger->warn("{} line={} e={}", log_skip_bad_line, number, error.message);
            ++skipped;
            return {};
        }));
    return messages;
}

// The manifest is the commit point: a checkpoint above its epoch was never committed or
// was rolled back by a rollback that was cut off before it could delete it.
void drop_uncommitted_checkpoints(const std::filesystem::path& session_folder, std::uint32_t committed)
{
    auto epochs = list_checkpoint_epochs(session_folder);
    if (!epochs || epochs->empty() || epochs->back() <= committed)
        return;
    log::get(log_target)
        ->warn("{} committed={} newest={} path={}", log_uncommitted_checkpoints, committed, epochs->back(),
               session_folder.string());
    remove_checkpoints_above(session_folder, *epochs, committed);
}

// The file that holds the manifest's state: the staged one it names while that is still
// there (a save was cut between its commit and its renames), else the usual one. Only
// the staged names count, so a manifest can never point a load elsewhere. A staged file
// that cannot even be looked at is still the one: it is unread, not gone.
std::string_view state_file(const store::StoreFolder& folder, std::optional<std::string>& named,
                            std::string_view staged, std::string_view usual)
{
    const store::EntryKind kind = named && *named == staged ? folder.kind(staged) : store::EntryKind::missing;
    if (kind == store::EntryKind::file || kind == store::EntryKind::unreadable)
        return staged;
    named.reset();
    return usual;
}

std::string fallback_user_text(const Checkpoint& cp)
{
    return fmt::format("{}{}{}{}", fallback_user_head, cp.epoch, fallback_user_tail, checkpoint_resume_text(cp));
}

} // namespace

LoadOutcome load_session(const std::filesystem::path& session_folder, const Clock& clock)
{
    // Only what is not there is a new session: a folder that does not open, or a manifest
    // that is no regular file, may stand for a stored one.
    auto folder = store::StoreFolder::open(session_folder, store::Create::no);
    if (!folder)
        return folder.error().code == error_code::not_found ? LoadOutcome(Absent{}) : fail(folder.error());
    switch (folder->kind(manifest_file)) {
    case store::EntryKind::missing:
        return Absent{};
    case store::EntryKind::file:
        break;
    default: {
        auto opened = folder->open_read(manifest_file);
        return fail(opened ? Error(std::string(store::not_regular_file), error_code::io) : opened.error());
    }
    }
    auto logger = log::get(log_target);
    std::filesystem::path manifest_path = session_folder / manifest_file;

    auto journal_missing = [&] {
        logger->warn("{} path={}", log_journal_missing, session_folder.string());
        return restore_from_checkpoint_fallback(session_folder, clock);
    };
    // The fallback of a journal that is there but does not read: the session is marked,
    // and with nothing to fall back on the journal's error stands.
    auto journal_unread = [&](const Error& error) -> LoadOutcome {
        auto fallback = TRY(restore_from_checkpoint_fallback(session_folder, clock));
        if (!fallback)
            return fail(error);
        fallback->unread = true;
        return LoadOutcome(std::move(fallback));
    };
    // A journal that is no file: nothing, a link (never read through) or a FIFO is
    // missing; what could not even be looked at may still hold the conversation.
    auto journal_not_file = [&](std::string_view name) -> LoadOutcome {
        if (folder->kind(name) != store::EntryKind::unreadable)
            return journal_missing();
        auto opened = folder->open_read(name);
        Error error = opened ? Error(std::string(store::not_regular_file), error_code::io) : opened.error();
        logger->warn("{} e={} path={}", log_corrupt_journal, error.message, (session_folder / name).string());
        return journal_unread(error);
    };
    if (folder->kind(store::journal_file) != store::EntryKind::file &&
        folder->kind(staged_journal_file) != store::EntryKind::file)
        return journal_not_file(store::journal_file);

    std::string manifest_bytes = TRY(folder->read_whole(manifest_file));
    if (!utf8::is_valid(manifest_bytes))
        return fail(std::string(utf8::not_utf8_message));
    auto manifest = parse_manifest(manifest_bytes);
    if (!manifest) {
        logger->warn("{} e={} path={}", log_corrupt_manifest, manifest.error().message, manifest_path.string());
        return restore_from_checkpoint_fallback(session_folder, clock);
    }
    const std::string_view journal_name =
        state_file(*folder, manifest->journal_file, staged_journal_file, store::journal_file);
    std::filesystem::path journal_path = session_folder / journal_name;
    if (folder->kind(journal_name) != store::EntryKind::file)
        return journal_not_file(journal_name);
    const std::string_view layers_name = state_file(*folder, manifest->layers_file, staged_layers_file, layers_file);

    std::size_t skipped = 0;
    auto messages = read_journal(*folder, journal_name, manifest->msg_count, skipped);
    if (!messages) {
        // Bad lines are skipped, so only a journal that could not be read ends here.
        logger->warn("{} e={} path={}", log_corrupt_journal, messages.error().message, journal_path.string());
        return journal_unread(messages.error());
    }
    if (messages->empty()) {
        logger->warn("{} path={}", log_journal_empty, journal_path.string());
        return restore_from_checkpoint_fallback(session_folder, clock);
    }

    // Only here: a damaged session may still need the newest checkpoint for its fallback.
    drop_uncommitted_checkpoints(session_folder, manifest->committed_epoch);

    LoadedSession loaded;
    loaded.session.messages = std::move(*messages);
    LayersRead layers = read_layers(session_folder, manifest->committed_epoch, layers_name);
    loaded.session.layers = std::move(layers.layers);
    loaded.unread = layers.unread;
    loaded.session.iteration = 0;
    loaded.session.token_estimate = manifest->estimated_tokens;
    loaded.session.epoch = manifest->committed_epoch;
    loaded.manifest = std::move(*manifest);
    inline_external_outputs(session_folder, loaded.session.messages);
    const bool changed = agent::repair_tool_call_blocks(loaded.session.messages);
    loaded.repaired = skipped > 0 || changed;
    return LoadOutcome(std::move(loaded));
}

LoadOutcome restore_from_checkpoint_fallback(const std::filesystem::path& session_folder, const Clock& clock)
{
    auto folder = store::StoreFolder::open(session_folder, store::Create::no);
    if (!folder)
        return folder.error().code == error_code::not_found ? LoadOutcome(Absent{}) : fail(folder.error());
    const store::EntryKind kind = folder->kind(checkpoints_folder);
    if (kind != store::EntryKind::folder && kind != store::EntryKind::unreadable)
        return Absent{};
    auto cps = TRY(folder->sub(checkpoints_folder, store::Create::no));

    std::vector<std::uint32_t> epochs;
    for (const auto& entry : TRY(cps.list()))
        if (auto epoch = checkpoint_epoch_of(utf8::lossy(entry.name)))
            epochs.push_back(*epoch);
    std::sort(epochs.begin(), epochs.end());

    for (auto it = epochs.rbegin(); it != epochs.rend(); ++it) {
        // Always the canonical name, whatever the listed one looked like.
        auto bytes = cps.read_whole(checkpoint_file_name(*it));
        if (!bytes)
            continue;
        auto cp = parse_checkpoint(*bytes);
        if (!cp)
            continue;

        LoadedSession loaded;
        loaded.session = new_session_with_system_text(fallback_system_text);
        loaded.session.epoch = cp->epoch;
        loaded.session.messages.push_back(llm::ChatMessage::text(llm::Role::user, fallback_user_text(*cp)));

        loaded.manifest = Manifest::create(cp->session_id, std::filesystem::path{}, clock);
        loaded.manifest.committed_epoch = cp->epoch;
        loaded.manifest.msg_count = loaded.session.messages.size();
        loaded.manifest.estimated_tokens = agent::estimate_tokens(loaded.session.messages);
        loaded.manifest.restore_degraded = std::string(degraded_checkpoint_fallback);
        loaded.repaired = true;
        return LoadOutcome(std::move(loaded));
    }
    return Absent{};
}

} // namespace tavrin::persist
