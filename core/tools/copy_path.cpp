// copy_path: a file, or a directory tree merged into its destination.
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "tools/args.hpp"
#include "tools/file_tools.hpp"
#include "tools/paths.hpp"

namespace tavrin::tools {

namespace {

Error os_error(const std::error_code& ec)
{
    return Error(os_error_text(ec.value()));
}

Result<void> copy_one_file(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    // Copying a file onto itself would truncate it; refuse with the system's text.
    if (fs::equivalent(from, to, ec))
        return fail(os_error_text(EEXIST));
    // status follows links, so a link to a directory is refused like the directory itself. A
    // destination that does not exist yet passes on to copy_file.
    auto st = fs::status(to, ec);
    if (!ec && fs::is_directory(st))
        return fail(os_error_text(EISDIR));
    // Without overwrite_existing, merging into a tree that already holds a file of this name would
    // fail.
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
        return fail(os_error(ec));
    return {};
}

} // namespace

Result<void> copy_path_recursive(const fs::path& source, const fs::path& destination, const fs::path& root)
{
    std::error_code ec;
    // A directory that already exists is no error here, which is what lets a tree merge into its
    // destination.
    fs::create_directories(destination, ec);
    if (ec)
        return fail(os_error(ec));
    fs::directory_iterator it(source, ec);
    if (ec)
        return fail(os_error(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail(os_error(ec));
        const fs::path& entry = it->path();
        fs::path child = destination / entry.filename();
        // Looks at the entry itself and not at what a link names, so a linked directory never
        // takes the recursive branch and a link to a parent cannot make the recursion endless.
        auto own = fs::symlink_status(entry, ec);
        if (ec)
            return fail(os_error(ec));
        if (fs::is_directory(own)) {
            // The root is passed down unchanged, so links at any depth are held to the same
            // boundary. A failure ends the whole walk, and what was copied before it stays.
            TRY(copy_path_recursive(entry, child, root));
            continue;
        }
        // A link is copied as the file it names, but only when that stays inside the
        // work directory: the copy must not bring outside files in unasked.
        if (fs::is_symlink(own) && !resolves_inside(entry, root))
            return failf("Path traversal denied: {}", path_display_text(entry));
        TRY(copy_one_file(entry, child));
    }
    return {};
}

Result<ToolResult> copy_path(const Json& args, const ToolContext& ctx)
{
    auto source_text = TRY(require_string(args, "source_path"));
    auto destination_text = TRY(require_string(args, "destination_path"));
    auto source = TRY(resolve_workdir_path(ctx.work_dir, source_text));
    auto destination = TRY(resolve_workdir_path(ctx.work_dir, destination_text));

    std::error_code ec;
    // Follows links, so a source that is a link to a directory is copied as a directory.
    auto st = fs::status(source, ec);
    if (ec || !fs::exists(st))
        return ToolResult::failure(fmt::format("Source does not exist: {}", source_text));

    bool is_dir = fs::is_directory(st);
    if (is_dir) {
        // Compared with links resolved, so a destination that reaches the source through a link is
        // caught as well. Copying "a" to "a/b" would otherwise have the walk meet its own output.
        // If either path cannot be resolved, the copy is refused.
        auto real_source = resolve_links(source);
        auto real_destination = resolve_links(destination);
        if (!real_source || !real_destination || lies_under(*real_destination, *real_source))
            return failf("Cannot copy a directory into itself: {} -> {}", source_text, destination_text);
    }
    if (destination.has_parent_path()) {
        // copy_file makes no directories, so a file going to "new/sub/x" needs "new/sub" made
        // first.
        fs::create_directories(destination.parent_path(), ec);
        if (ec)
            return fail(os_error(ec));
    }
    if (is_dir) {
        auto root = TRY(work_dir_root(ctx.work_dir));
        TRY(copy_path_recursive(source, destination, root));
        return ToolResult::ok(fmt::format("Copied directory: {} -> {}", source_text, destination_text));
    }
    TRY(copy_one_file(source, destination));
    return ToolResult::ok(fmt::format("Copied file: {} -> {}", source_text, destination_text));
}

} // namespace tavrin::tools
