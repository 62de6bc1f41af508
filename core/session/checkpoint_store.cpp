/*
 * Maps epoch numbers to checkpoint file names and back, and builds listing, pruning, loading and
 * text rendering on that mapping. Functions that touch the disk open the checkpoint folder anew on
 * each call and share no state, so an epoch found by a listing may be gone when it is loaded.
 * Pruning and the summary rows both start from list_checkpoint_epochs and depend on its ascending
 * order: one deletes from the front, the other walks from the back. The resume and preview
 * functions work on data already in memory.
 */
#include "session/checkpoint_store.hpp"

#include <algorithm>
#include <limits>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "session/outputs.hpp"
#include "session/texts.hpp"
#include "store/store_folder.hpp"
#include "store/texts.hpp"

namespace tavrin::persist {

namespace {

// The suffix follows the whole name, as in "epoch-7.json.tmp", so checkpoint_epoch_of rejects it
// and no listing reports it. That is why deletions have to name the temporary file themselves.
std::string temp_name(std::uint32_t epoch)
{
    return checkpoint_file_name(epoch) + std::string(store::temp_suffix);
}

// The checkpoint folder when it is there as a real folder inside a real session folder.
std::optional<store::StoreFolder> open_checkpoints(const std::filesystem::path& session_folder)
{
    auto folder = store::StoreFolder::open(session_folder, store::Create::no);
    // The kind is tested before descending, so a link or a plain file of that name ends here as
    // absent.
    if (!folder || folder->kind(checkpoints_folder) != store::EntryKind::folder)
        return std::nullopt;
    auto cps = folder->sub(checkpoints_folder, store::Create::no);
    if (!cps)
        return std::nullopt;
    return std::move(*cps);
}

// Adds one heading with its items and no final line break. The blank line goes in only after
// existing text, so a checkpoint without a summary starts directly with its first heading. "Done"
// plus "Goals:" with a and b becomes the lines "Done", an empty one, "Goals:", "- a", "- b".
void append_section(std::string& out, std::string_view heading, const std::vector<std::string>& items)
{
    if (items.empty())
        return;
    if (!out.empty())
        out += "\n\n";
    out += heading;
    out += "\n- ";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += "\n- ";
        out += items[i];
    }
}

} // namespace

std::string checkpoint_file_name(std::uint32_t epoch)
{
    return fmt::format("{}{}{}", checkpoint_prefix, epoch, checkpoint_suffix);
}

std::filesystem::path checkpoint_path(const std::filesystem::path& session_folder, std::uint32_t epoch)
{
    return session_folder / checkpoints_folder / checkpoint_file_name(epoch);
}

std::optional<std::uint32_t> checkpoint_epoch_of(std::string_view name)
{
    // The size test keeps the length subtraction below from wrapping around. "epoch-.json" passes
    // here and is turned away by the test for empty digits.
    if (!name.starts_with(checkpoint_prefix) || !name.ends_with(checkpoint_suffix) ||
        name.size() < checkpoint_prefix.size() + checkpoint_suffix.size())
        return std::nullopt;
    std::string_view digits =
        name.substr(checkpoint_prefix.size(), name.size() - checkpoint_prefix.size() - checkpoint_suffix.size());
    // Only one sign is dropped; a second '+' fails the digit test in the loop.
    if (digits.starts_with('+'))
        digits.remove_prefix(1);
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Before this step the value fits 32 bits, so the 64-bit product cannot overflow. For
        // 4294967296 the first nine digits give 429496729, the last makes 4294967296, and the
        // limit test rejects it.
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max())
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// Goes by names alone, without looking at an entry's kind or content. An epoch can appear twice,
// since "epoch-7.json" and "epoch-07.json" both give 7.
Result<std::vector<std::uint32_t>> list_checkpoint_epochs(const std::filesystem::path& session_folder)
{
    std::vector<std::uint32_t> epochs;
    auto cps = open_checkpoints(session_folder);
    if (!cps) {
        // Not there (or a link, never followed) is no checkpoint; a folder that is there
        // but does not open may hold all of them.
        auto folder = store::StoreFolder::open(session_folder, store::Create::no);
        if (!folder)
            return folder.error().code == error_code::not_found ? Result<std::vector<std::uint32_t>>(epochs)
                                                                : fail(folder.error());
        const store::EntryKind kind = folder->kind(checkpoints_folder);
        if (kind != store::EntryKind::folder && kind != store::EntryKind::unreadable)
            return epochs;
        // Opening once more here yields the actual error for the caller, which the optional from
        // open_checkpoints does not carry. If it succeeds this time, the listing simply goes on.
        cps = TRY(folder->sub(checkpoints_folder, store::Create::no));
    }
    for (const auto& entry : TRY(cps->list()))
        if (auto epoch = checkpoint_epoch_of(utf8::lossy(entry.name)))
            epochs.push_back(*epoch);
    // Sorts by number, not by name: 9 comes before 10, whereas "epoch-10.json" would sort before
    // "epoch-9.json".
    std::sort(epochs.begin(), epochs.end());
    return epochs;
}

void remove_checkpoints_above(const std::filesystem::path& session_folder, const std::vector<std::uint32_t>& epochs,
                              std::uint32_t committed)
{
    auto cps = open_checkpoints(session_folder);
    for (std::uint32_t epoch : epochs) {
        // The committed epoch itself stays: with epochs 3, 4, 5 and committed 4, only 5 is
        // deleted. Without a folder the loop does nothing.
        if (!cps || epoch <= committed)
            continue;
        (void)cps->remove_file(checkpoint_file_name(epoch));
        (void)cps->remove_file(temp_name(epoch));
    }
}

Result<PruneCounts> prune_checkpoints(const std::filesystem::path& session_folder)
{
    auto epochs = TRY(list_checkpoint_epochs(session_folder));
    PruneCounts counts;
    if (epochs.size() > checkpoints_kept) {
        // The listing found the folder, so it opens again unless it vanished meanwhile.
        auto cps = open_checkpoints(session_folder);
        // Written as a sum because the sizes are unsigned and a difference could wrap. With five
        // epochs and three kept, i takes 0 and 1, the two oldest.
        for (size_t i = 0; cps && i + checkpoints_kept < epochs.size(); ++i) {
            std::uint32_t epoch = epochs[i];
            // A failed deletion is logged and not counted, and the loop moves on to the next
            // epoch.
            if (auto removed = cps->remove_file(checkpoint_file_name(epoch)); removed)
                ++counts.checkpoints_removed;
            else
                log::get(log_target)
                    ->warn("{} e={} epoch={}", log_prune_checkpoint_failed, removed.error().message, epoch);
            (void)cps->remove_file(temp_name(epoch));
        }
    }
    // Runs even when no checkpoint was due for removal. An error here is returned in place of the
    // counts, although checkpoints may already have been deleted.
    counts.outputs_removed = TRY(prune_orphan_outputs(session_folder));
    if (counts.checkpoints_removed > 0 || counts.outputs_removed > 0)
        log::get(log_target)
            ->info("{} checkpoints_removed={} outputs_removed={} path={}", log_autopilot_gc, counts.checkpoints_removed,
                   counts.outputs_removed, session_folder.string());
    return counts;
}

Result<std::optional<Checkpoint>> load_checkpoint(const std::filesystem::path& session_folder, std::uint32_t epoch)
{
    std::string name = checkpoint_file_name(epoch);
    auto cps = open_checkpoints(session_folder);
    // Testing the kind first makes a missing file an empty result; a failure of the read below is
    // then a real error.
    if (!cps || cps->kind(name) != store::EntryKind::file)
        return std::optional<Checkpoint>{};
    std::string bytes = TRY(cps->read_whole(name));
    auto parsed = parse_checkpoint(bytes);
    if (!parsed) {
        log::get(log_target)
            ->warn("{} e={} epoch={} path={}", log_corrupt_checkpoint, parsed.error().message, epoch,
                   checkpoint_path(session_folder, epoch).string());
        return std::optional<Checkpoint>{};
    }
    return std::optional<Checkpoint>(std::move(*parsed));
}

Json checkpoint_summary_json(const CheckpointSummary& row)
{
    Json obj = Json::object();
    obj["epoch"] = row.epoch;
    obj["parent_epoch"] = row.parent_epoch;
    obj["compression_level"] = row.compression_level;
    obj["summary_preview"] = row.summary_preview;
    obj["created_at"] = row.created_at;
    // The key is left out of ordinary rows, so its presence alone marks an unreadable one.
    if (row.unreadable)
        obj["unreadable"] = *row.unreadable;
    return obj;
}

Result<std::vector<CheckpointSummary>> list_checkpoints(const std::filesystem::path& session_folder)
{
    auto epochs = TRY(list_checkpoint_epochs(session_folder));
    std::vector<CheckpointSummary> rows;
    for (auto it = epochs.rbegin(); it != epochs.rend(); ++it) {
        auto cp = load_checkpoint(session_folder, *it);
        if (!cp) {
            // One file that does not read hides none of the others.
            CheckpointSummary marked;
            marked.epoch = *it;
            marked.unreadable = cp.error().message;
            rows.push_back(std::move(marked));
            continue;
        }
        // An empty result means the file vanished since the listing, is not a regular file or did
        // not parse; load_checkpoint has already logged the last case.
        if (!*cp)
            continue;
        const Checkpoint& c = **cp;
        // The epoch comes from the file's content here, while a marked row takes it from the file
        // name. The unreadable field is not given and stays empty.
        rows.push_back(CheckpointSummary{c.epoch, c.parent_epoch, c.compression_level,
                                         summary_preview(c.summary_natural), c.created_at});
    }
    return rows;
}

std::string summary_preview(std::string_view text)
{
    std::string_view trimmed = utf8::trim_white_space(text);
    std::string_view head = utf8::cut_chars(trimmed, summary_preview_chars);
    // Equal byte sizes mean the cut dropped nothing, so a text of exactly the limit gets no
    // ellipsis.
    if (head.size() == trimmed.size())
        return std::string(trimmed);
    return std::string(head) + std::string(store::stub_ellipsis);
}

std::string decision_item_text(const CheckpointDecision& decision)
{
    // Without a reason the text stands alone, avoiding an empty pair of parentheses.
    if (decision.why.empty())
        return decision.what;
    return fmt::format("{} ({})", decision.what, decision.why);
}

std::string artifact_item_text(const CheckpointArtifact& artifact)
{
    return fmt::format("{} ({})", artifact.title, artifact.local_id);
}

std::string checkpoint_resume_text(const Checkpoint& cp)
{
    std::string out(utf8::trim_white_space(cp.summary_natural));
    append_section(out, "Goals:", cp.goals);
    // Decisions, like artifacts below, are turned into strings first because append_section takes
    // only a list of strings.
    std::vector<std::string> decisions;
    for (const auto& d : cp.decisions)
        decisions.push_back(decision_item_text(d));
    append_section(out, "Decisions:", decisions);
    append_section(out, "Open:", cp.open_items);
    std::vector<std::string> artifacts;
    for (const auto& a : cp.artifacts)
        artifacts.push_back(artifact_item_text(a));
    append_section(out, "Artifacts:", artifacts);
    return out;
}

} // namespace tavrin::persist
