// diff_session_checkpoints, gc_orphan_agent_sessions and latest_workspace_checkpoint:
// reading and tidying the session folders of a work directory.
#include <algorithm>
#include <set>
#include <system_error>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/command_table.hpp"
#include "app/sessions/agent_sessions.hpp"
#include "app/sessions/session_texts.hpp"
#include "base/log.hpp"
#include "base/utf8.hpp"
#include "session/checkpoint_store.hpp"
#include "session/diff.hpp"
#include "session/maintenance.hpp"
#include "session/session_id.hpp"
#include "session/texts.hpp"

namespace tavrin::app {

namespace {

namespace fs = std::filesystem;

// The checkpoint of `epoch`, or "checkpoint epoch N not found" when it is missing or
// corrupt; an unreadable file answers its own error.
Result<persist::Checkpoint> checkpoint_of(const fs::path& folder, std::uint32_t epoch)
{
    auto loaded = TRY(persist::load_checkpoint(folder, epoch));
    if (!loaded)
        return fail(fmt::format(fmt::runtime(persist::err_checkpoint_not_found), epoch));
    return std::move(*loaded);
}

// Turns structured items into plain strings so that persist::diff_lists can compare them. Two
// items count as the same exactly when their texts are equal, so whatever `text` leaves out of an
// item never shows up as a difference.
template<class T, class F>
std::vector<std::string> item_texts(const std::vector<T>& items, F text)
{
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items)
        out.push_back(text(item));
    return out;
}

// Compares one list of the two checkpoints and appends the result to `lines`. The argument order
// matters: older comes first, so `added` is what only the newer list has.
void add_section(std::vector<std::string>& lines, std::string_view label, const std::vector<std::string>& older,
                 const std::vector<std::string>& newer)
{
    auto diff = persist::diff_lists(older, newer);
    persist::render_diff_section(lines, label, diff.added, diff.removed);
}

// Puts a line feed between lines and none after the last: "a", "b" gives "a\nb", and an empty list
// gives an empty text.
std::string join_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += '\n';
        text += lines[i];
    }
    return text;
}

// Loads both checkpoints before any text is built, so one missing epoch fails the whole command.
// The epochs are not put in order: `fromEpoch` is the older side even when it is the larger
// number, so 5 to 3 reports what 3 has and 5 lacks as added.
Result<Json> diff_session_checkpoints(AppContext& app, const ArgValues& args)
{
    auto folder = TRY(resolve_session_dir(app.states.work_dir, args.text("chatSessionId")));
    const std::uint32_t from_epoch = args.u32("fromEpoch");
    const std::uint32_t to_epoch = args.u32("toEpoch");
    auto older = TRY(checkpoint_of(folder, from_epoch));
    auto newer = TRY(checkpoint_of(folder, to_epoch));

    std::vector<std::string> lines{fmt::format(fmt::runtime(session_texts::diff_header), from_epoch, to_epoch)};
    // Trimmed on both sides, so white space at the ends alone does not count as a change of
    // summary.
    const bool summary_changed =
        utf8::trim_white_space(older.summary_natural) != utf8::trim_white_space(newer.summary_natural);
    if (summary_changed)
        lines.emplace_back(session_texts::diff_summary_changed);
    add_section(lines, session_texts::diff_goals, older.goals, newer.goals);
    add_section(lines, session_texts::diff_decisions, item_texts(older.decisions, persist::decision_item_text),
                item_texts(newer.decisions, persist::decision_item_text));
    add_section(lines, session_texts::diff_open_items, older.open_items, newer.open_items);
    add_section(lines, session_texts::diff_artifacts, item_texts(older.artifacts, persist::artifact_item_text),
                item_texts(newer.artifacts, persist::artifact_item_text));
    // Only the header is there, so neither the summary line nor a section was added. This relies
    // on render_diff_section adding nothing for an unchanged list. When just the summary changed
    // the size is 2 and this line is left out.
    if (lines.size() == 1)
        lines.emplace_back(session_texts::diff_no_structural_change);

    Json answer = Json::object();
    answer["from_epoch"] = from_epoch;
    answer["to_epoch"] = to_epoch;
    answer["summary_changed"] = summary_changed;
    answer["text"] = join_lines(lines);
    return answer;
}

// The work directory as sent, trimmed, when it names an existing directory.
std::optional<fs::path> existing_work_dir(const std::string& sent)
{
    std::string_view dir = utf8::trim_white_space(sent);
    // A path with a NUL inside would be cut short there by the system calls, and a different
    // directory would be tested than the one sent.
    if (dir.empty() || dir.find('\0') != std::string_view::npos)
        return std::nullopt;
    // With the error_code overload a failed query, such as a denied parent folder, answers false
    // and does not throw.
    std::error_code ec;
    if (!fs::is_directory(fs::path(dir), ec))
        return std::nullopt;
    return fs::path(dir);
}

// Does not follow links: a symbolic link to a directory answers false, as does a path that is gone
// or cannot be queried.
bool is_real_folder(const fs::path& path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// Removes the session folders of `workDir` that are neither in `keepIds` nor out in the running
// app, and answers how many went. The directory comes from the arguments, not from the app's
// current work directory; one that does not exist answers 0. Trouble with a single folder is
// logged or skipped and the loop goes on; only a failed listing fails the command.
Result<Json> gc_orphan_agent_sessions(AppContext& app, const ArgValues& args)
{
    auto work_dir = existing_work_dir(args.text("workDir"));
    if (!work_dir)
        return Json(0);
    std::set<std::string, std::less<>> kept;
    // The validated form is stored because it is what gets compared with the listed ids. An id
    // that fails validation is passed over and does not fail the command.
    for (const auto& id : args.texts("keepIds"))
        if (auto valid = persist::validate_session_id(id))
            kept.insert(std::move(*valid));

    auto logger = log::get(persist::log_target);
    std::uint64_t removed = 0;
    for (const auto& id : TRY(persist::list_session_ids(*work_dir))) {
        if (kept.contains(id))
            continue;
        // A turn that has the session out saves into its folder when it ends.
        if (app.states.sessions.is_out(id))
            continue;
        auto folder = persist::session_dir(*work_dir, id);
        if (!folder)
            continue;
        if (auto deleted = persist::delete_session_dir(*folder); !deleted) {
            logger->warn(fmt::runtime(session_texts::log_gc_failed), deleted.error().message, id);
            continue;
        }
        // A folder without a manifest is not one of ours to remove, and stays.
        if (is_real_folder(*folder))
            continue;
        // Reached only when the deletion reported success and no directory is left at the path, so
        // the answer counts folders that are really gone.
        ++removed;
        logger->info(fmt::runtime(session_texts::log_gc_removed), id, folder->string());
    }
    return Json(removed);
}

// Takes one checkpoint from each session folder of `workDir` and answers the latest of them across
// sessions, or null when the directory does not exist or no session has a loadable one.
Result<Json> latest_workspace_checkpoint(AppContext&, const ArgValues& args)
{
    auto work_dir = existing_work_dir(args.text("workDir"));
    if (!work_dir)
        return Json();
    // Stays empty when the argument is absent or not a valid id; then no session is left out.
    std::optional<std::string> excluded;
    if (auto sent = args.opt_text("excludeSessionId"))
        excluded = persist::validate_session_id(*sent);

    struct Candidate {
        std::string id;
        persist::Checkpoint checkpoint;
    };
    std::optional<Candidate> best;
    for (const auto& id : TRY(persist::list_session_ids(*work_dir))) {
        if (excluded && id == *excluded)
            continue;
        auto folder = persist::session_dir(*work_dir, id);
        if (!folder)
            continue;
        auto rows = TRY(persist::list_checkpoints(*folder));
        // The first readable row stands for the session's newest checkpoint, which holds only
        // while list_checkpoints returns the newest first. Unreadable rows are stepped over, so a
        // damaged newest file falls back to the one before it.
        auto readable = std::find_if(rows.begin(), rows.end(), [](const auto& row) { return !row.unreadable; });
        if (readable == rows.end())
            continue;
        // The row only gives the epoch; the content is loaded here. An empty result skips this
        // session without trying its older rows, while a read error ends the whole command.
        auto newest = TRY(persist::load_checkpoint(*folder, readable->epoch));
        if (!newest)
            continue;
        // Creation time decides first and the epoch only breaks ties: time 101 with epoch 1 beats
        // time 100 with epoch 9, and at equal times epoch 4 beats epoch 3. When both are equal the
        // session listed earlier stays.
        if (!best || newest->created_at > best->checkpoint.created_at ||
            (newest->created_at == best->checkpoint.created_at && newest->epoch > best->checkpoint.epoch))
            best = Candidate{id, std::move(*newest)};
    }
    if (!best)
        return Json();

    Json answer = Json::object();
    answer["session_id"] = best->id;
    answer["epoch"] = best->checkpoint.epoch;
    answer["summary_preview"] = persist::summary_preview(best->checkpoint.summary_natural);
    answer["resume_text"] = persist::checkpoint_resume_text(best->checkpoint);
    answer["created_at"] = best->checkpoint.created_at;
    return answer;
}

} // namespace

// The handlers have internal linkage, so other source files reach them only through the table,
// under these names.
void bind_session_folder_commands(CommandTable& table)
{
    table.bind("diff_session_checkpoints", diff_session_checkpoints);
    table.bind("gc_orphan_agent_sessions", gc_orphan_agent_sessions);
    table.bind("latest_workspace_checkpoint", latest_workspace_checkpoint);
}

} // namespace tavrin::app
