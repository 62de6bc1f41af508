// create_directory and delete_path.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "tools/files/beneath.hpp"
#include "tools/files/edit_history.hpp"
#include "tools/files/file_io.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/args.hpp"

namespace tavrin::tools {

namespace {

constexpr std::string_view refuse_work_dir_text = "Refusing to delete the work directory itself";

// Whether the path, its last component taken as itself, names the work directory: ".",
// "sub/..", the directory's own absolute path, or a name reached through a linked
// parent. A link to the work directory is a link and does not count.
bool names_work_dir(const fs::path& work_dir, std::string_view path_text)
{
    auto root = work_dir_root(work_dir);
    auto candidate = resolve_tool_path(work_dir, path_text);
    if (!root || !candidate)
        return false;
    auto given = normalize_path_lexically(work_dir.native());
    if (*candidate == *root || *candidate == given)
        return true;
    auto real_root = resolve_links(*root);
    if (!real_root || !candidate->has_parent_path() || !candidate->has_filename())
        return false;
    auto parent = resolve_links(candidate->parent_path());
    return parent && *parent / candidate->filename() == *real_root;
}

bool same_entry(int dir, const std::string& name, int other)
{
    struct stat a {};
    struct stat b {};
    return ::fstatat(dir, name.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(other, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

Result<ToolResult> create_directory(const Json& args, const ToolContext& ctx)
{
    auto path_text = TRY(require_string(args, "path"));
    auto path = TRY(resolve_workdir_path(ctx.work_dir, path_text));
    auto work = TRY(WorkDir::open(TRY(work_dir_root(ctx.work_dir)), true));
    auto spot = TRY(work.locate(path, LinkMode::keep_last, true));
    // A link counts as something that exists, even when it dangles.
    struct stat st {};
    if (::fstatat(spot.dir.get(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return ToolResult::failure(fmt::format("Path already exists: {}", path_text));
    if (::mkdirat(spot.dir.get(), spot.name.c_str(), 0777) != 0)
        return fail(os_error_text(errno));
    return ToolResult::ok(fmt::format("Created directory: {}", path_text));
}

Result<ToolResult> delete_path(const Json& args, const ToolContext& ctx)
{
    auto path_text = TRY(require_string(args, "path"));
    // Removing the work directory could not be undone.
    if (names_work_dir(ctx.work_dir, path_text))
        return fail(std::string(refuse_work_dir_text));
    // The last component is judged as itself: deleting a link removes the link.
    auto path = TRY(resolve_workdir_path(ctx.work_dir, path_text, LinkMode::keep_last));
    auto root = TRY(work_dir_root(ctx.work_dir));
    auto confirmed = TRY(confirmed_place_of(args, path_text));
    auto missing = [&] { return ToolResult::failure(fmt::format("Path does not exist: {}", path_text)); };
    auto work = WorkDir::open(root);
    if (!work)
        return missing();
    if (confirmed)
        path = root / confirmed->path;
    auto spot = confirmed ? work->locate_confirmed(*confirmed, path_text) : work->locate(path, LinkMode::keep_last);
    if (!spot) {
        if (is_path_denied(spot.error()) || is_place_changed(spot.error()))
            return fail(spot.error());
        return missing();
    }
    if (spot->name == "." || same_entry(spot->dir.get(), spot->name, work->fd()))
        return fail(std::string(refuse_work_dir_text));
    struct stat st {};
    if (::fstatat(spot->dir.get(), spot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return missing();

    const char* kind = "file";
    if (S_ISDIR(st.st_mode)) {
        kind = "directory";
        record_deletion(root, path);
    } else {
        record_file_change(root, path);
    }
    TRY(remove_at(spot->dir.get(), spot->name));
    return ToolResult::ok(fmt::format("Deleted {}: {}", kind, path_text));
}

} // namespace tavrin::tools
