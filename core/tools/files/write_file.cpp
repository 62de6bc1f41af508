// write_file and edit_file: whole-file writes and exact-text replacement, recorded in
// the edit history before the disk changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "tools/files/edit_history.hpp"
#include "tools/files/file_io.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/paths.hpp"
#include "tools/files/text_change_summary.hpp"
#include "tools/registry/args.hpp"

namespace tavrin::tools {

namespace {

constexpr size_t edit_limit = 20;

// A link (already checked to stay inside) is written through: the record and the
// write then concern the real file, and the link stays a link.
fs::path through_links(const fs::path& path)
{
    // Only the last component is tested; a path reached through a linked folder comes back as
    // given. So does a missing one, which lets new files through.
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(path, ec)))
        return path;
    auto real = resolve_links(path);
    return real ? *real : path;
}

// Non-overlapping occurrences from the start; an empty needle matches at every
// character boundary.
size_t count_occurrences(std::string_view hay, std::string_view needle)
{
    // "ab" gives 3 and an empty text gives 1. As edit_file demands exactly one match, an empty
    // old_text works only on an empty file, where it inserts the new text.
    if (needle.empty())
        return utf8::char_count(hay) + 1;
    size_t n = 0;
    // The search resumes after the whole match, so "aa" is found once in "aaa".
    for (size_t pos = hay.find(needle); pos != std::string_view::npos; pos = hay.find(needle, pos + needle.size()))
        ++n;
    return n;
}

} // namespace

Result<ToolResult> write_file(const Json& args, const ToolContext& ctx)
{
    auto path_text = TRY(require_string(args, "path"));
    auto content = TRY(require_string(args, "content"));
    auto path = through_links(TRY(resolve_workdir_path(ctx.work_dir, path_text)));
    auto root = TRY(work_dir_root(ctx.work_dir));
    auto confirmed = TRY(confirmed_place_of(args, path_text));
    auto work = TRY(WorkDir::open(root, true));
    Spot spot;
    // Where the user confirmed a place, the path is rebuilt from it, so the history record and the
    // write both concern that place and not wherever links lead now.
    if (confirmed) {
        path = root / confirmed->path;
        spot = TRY(work.locate_confirmed(*confirmed, path_text, true));
    } else {
        spot = TRY(work.locate(path, LinkMode::follow_last, true));
    }

    // The write would fail; a record of "nothing there" would let undo remove the folder.
    struct stat st {};
    // A failed status is let through, since a file that does not exist yet is an ordinary case.
    if (::fstatat(spot.dir.get(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return fail(os_error_text(EISDIR));
    record_file_change(root, path);
    TRY(replace_at(spot.dir.get(), spot.name, content));
    return ToolResult::ok(
        fmt::format("Wrote {} lines ({} bytes) to {}", count_lines(content), content.size(), path_text));
}

// Works on a copy in memory and writes once at the end, so an edit that fails leaves the file
// untouched even if earlier ones matched. Edits run in order and each sees the text left by those
// before it: on "a", the edits a→b and b→c give "c".
Result<ToolResult> edit_file(const Json& args, const ToolContext& ctx)
{
    auto path_text = TRY(require_string(args, "path"));
    const Json* edits = TRY(require_array(args, "edits"));
    if (edits->empty())
        return ToolResult::failure("No edits provided.");
    if (edits->size() > edit_limit)
        return ToolResult::failure(
            fmt::format("Too many edits ({}) — maximum is {} per call.", edits->size(), edit_limit));
    auto path = through_links(TRY(resolve_workdir_path(ctx.work_dir, path_text)));
    auto root = TRY(work_dir_root(ctx.work_dir));
    auto confirmed = TRY(confirmed_place_of(args, path_text));
    // A denied path or a changed place stays an error of the call; other trouble becomes a failed
    // result.
    auto cannot_read = [&](const Error& e) -> Result<ToolResult> {
        if (is_path_denied(e) || is_place_changed(e))
            return fail(e);
        return ToolResult::failure(fmt::format("Cannot read {}: {}", path_text, e.message));
    };
    auto work = WorkDir::open(root);
    if (!work)
        return cannot_read(work.error());
    // Keeps the path recorded in the history in step with the spot that is read and written.
    if (confirmed)
        path = root / confirmed->path;
    auto spot = confirmed ? work->locate_confirmed(*confirmed, path_text) : work->locate(path, LinkMode::follow_last);
    if (!spot)
        return cannot_read(spot.error());
    auto original = read_text_at(spot->dir.get(), spot->name);
    if (!original)
        return cannot_read(original.error());

    std::string working = *original;
    std::vector<std::string> lines;
    size_t applied = 0;
    // Messages use this index as it is, so the first edit is "Edit 0".
    for (size_t i = 0; i < edits->size(); ++i) {
        const Json& edit = (*edits)[i];
        auto old_text = opt_string(edit, "old_text");
        if (!old_text)
            return failf("Edit {}: missing 'old_text'", i);
        auto new_text = opt_string(edit, "new_text");
        if (!new_text)
            return failf("Edit {}: missing 'new_text'", i);
        // Decided before the search, so such an edit passes even when its text does not occur in
        // the file. It does not count as applied.
        if (*old_text == *new_text) {
            lines.push_back(fmt::format("  Edit {}: skipped (old_text == new_text, no change)", i));
            continue;
        }
        size_t count = count_occurrences(working, *old_text);
        if (count == 0)
            return ToolResult::failure(fmt::format(
                "Edit {} failed: 'old_text' not found in {}.\nThe file may have changed since you last read it. "
                "Re-read the file and try again.",
                i, path_text));
        if (count > 1)
            return ToolResult::failure(fmt::format(
                "Edit {} failed: 'old_text' matched {} locations. Make old_text more specific (include more "
                "surrounding context) so it matches exactly one location.",
                i, count));
        // Exactly one match is certain here, so find cannot come back empty-handed and the
        // replaced place is unambiguous.
        working.replace(working.find(*old_text), old_text->size(), *new_text);
        ++applied;
        lines.push_back(fmt::format("  Edit {}: {}", i, text_change_summary(*old_text, *new_text)));
    }
    // Returning here spares the history an entry and the file a rewrite when nothing changed.
    if (applied == 0)
        return ToolResult::ok(fmt::format("No changes applied to {} (all edits were no-ops).", path_text));

    record_file_change(root, path);
    TRY(replace_at(spot->dir.get(), spot->name, working));
    // Signed, because a shrinking file would wrap an unsigned difference. A negative number prints
    // its own minus, so only the plus is added below: 10 bytes down to 7 reads "-3", an equal size
    // "+0".
    auto delta = static_cast<long long>(working.size()) - static_cast<long long>(original->size());
    std::string joined;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            joined.push_back('\n');
        joined += lines[i];
    }
    return ToolResult::ok(fmt::format("Applied {} edit(s) to {} ({}{} bytes):\n{}", applied, path_text,
                                      delta >= 0 ? "+" : "", delta, joined));
}

} // namespace tavrin::tools
