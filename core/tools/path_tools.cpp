// create_directory and delete_path.
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "tools/args.hpp"
#include "tools/edit_history.hpp"
#include "tools/file_tools.hpp"
#include "tools/paths.hpp"

namespace tavrin::tools {

// Creates the directory together with missing parents, and refuses a path that already exists,
// even as a directory.
Result<ToolResult> create_directory(const Json& args, const ToolContext& ctx)
{
    auto path_text = TRY(require_string(args, "path"));
    auto path = TRY(resolve_workdir_path(ctx.work_dir, path_text));
    std::error_code ec;
    // A link counts as something that exists, even when it dangles.
    if (fs::exists(fs::symlink_status(path, ec)))
        return ToolResult::failure(fmt::format("Path already exists: {}", path_text));
    // This call sets ec anew, so the check below sees only its outcome and not that of the lookup
    // above.
    fs::create_directories(path, ec);
    if (ec)
        return fail(os_error_text(ec.value()));
    return ToolResult::ok(fmt::format("Created directory: {}", path_text));
}

Result<ToolResult> delete_path(const Json& args, const ToolContext& ctx)
{
    auto path_text = TRY(require_string(args, "path"));
    // The last component is judged as itself: deleting a link removes the link.
    auto path = TRY(resolve_workdir_path(ctx.work_dir, path_text, LinkMode::keep_last));
    std::error_code ec;
    // The lookup does not follow links, so a dangling link still exists here and can be deleted.
    auto st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st))
        return ToolResult::failure(fmt::format("Path does not exist: {}", path_text));

    const char* kind = "file";
    // A link to a directory is not a directory by this test, so it takes the other branch and its
    // target is left alone.
    if (fs::is_directory(st)) {
        kind = "directory";
        // The history call comes first, while the path is still in place.
        record_deletion(path);
        fs::remove_all(path, ec);
    } else {
        record_file_change(path);
        fs::remove(path, ec);
    }
    // Checks whichever removal ran. A failed remove_all may already have deleted part of the tree.
    if (ec)
        return fail(os_error_text(ec.value()));
    return ToolResult::ok(fmt::format("Deleted {}: {}", kind, path_text));
}

} // namespace tavrin::tools
