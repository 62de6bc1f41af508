// copy_path: a file, or a directory tree merged into its destination.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "tools/files/beneath.hpp"
#include "tools/files/file_io.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/args.hpp"

namespace tavrin::tools {

namespace {

Result<void> copy_bytes(int from, int to)
{
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(os_error_text(errno));
        }
        if (n == 0)
            return {};
        TRY(write_all(to, std::string_view(buf, static_cast<size_t>(n))));
    }
}

// The file at `from` over the entry at `to`, which gets the source's permission bits.
Result<void> copy_one_file(const Spot& from, const Spot& to)
{
    auto source = TRY(open_for_reading(from.dir.get(), from.name));
    struct stat src {};
    if (::fstat(source.get(), &src) != 0)
        return fail(os_error_text(errno));
    struct stat dst {};
    if (::fstatat(to.dir.get(), to.name.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0) {
        // Copying a file onto itself would truncate it; refuse with the system's text.
        if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino)
            return fail(os_error_text(EEXIST));
        if (S_ISDIR(dst.st_mode))
            return fail(os_error_text(EISDIR));
    }
    if (!S_ISREG(src.st_mode))
        return fail(os_error_text(ENOTSUP));
    return replace_at(
        to.dir.get(), to.name, [&](int out) { return copy_bytes(source.get(), out); }, src.st_mode & 07777);
}

// The folder at `destination`, made when missing (a folder already there is merged into).
Result<void> make_folder(const WorkDir& work, const fs::path& destination)
{
    auto spot = TRY(work.locate(destination, LinkMode::follow_last, true));
    if (::mkdirat(spot.dir.get(), spot.name.c_str(), 0777) == 0)
        return {};
    int err = errno;
    struct stat st {};
    if (err == EEXIST && ::fstatat(spot.dir.get(), spot.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return S_ISDIR(st.st_mode) ? Result<void>{} : fail(os_error_text(ENOTDIR));
    return fail(os_error_text(err));
}

// Copies the tree read from `source_dir` (found at `source`) into `destination`
// (merged: same names replaced, other files stay), depth first; the first failure ends
// it and the partial copy stays.
Result<void> copy_path_recursive(const WorkDir& work, int source_dir, const fs::path& source,
                                 const fs::path& destination)
{
    TRY(make_folder(work, destination));
    std::vector<std::string> names;
    TRY(each_name(source_dir, [&](const std::string& name) {
        names.push_back(name);
        return true;
    }));
    for (const auto& name : names) {
        fs::path entry = source / name;
        fs::path child = destination / name;
        struct stat own {};
        if (::fstatat(source_dir, name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(os_error_text(errno));
        if (S_ISDIR(own.st_mode)) {
            UniqueFd sub(::openat(source_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.valid())
                return fail(os_error_text(errno));
            TRY(copy_path_recursive(work, sub.get(), entry, child));
            continue;
        }
        // A link is copied as the file it names, but only when that stays inside the
        // work directory: the copy must not bring outside files in unasked.
        Spot from;
        if (S_ISLNK(own.st_mode)) {
            auto found = work.locate(entry, LinkMode::follow_last);
            if (!found && is_path_denied(found.error()))
                return failf("Path traversal denied: {}", path_display_text(entry));
            from = TRY(std::move(found));
        } else {
            from = Spot{UniqueFd(::fcntl(source_dir, F_DUPFD_CLOEXEC, 0)), name};
        }
        auto to = TRY(work.locate(child, LinkMode::follow_last));
        TRY(copy_one_file(from, to));
    }
    return {};
}

} // namespace

Result<ToolResult> copy_path(const Json& args, const ToolContext& ctx)
{
    auto source_text = TRY(require_string(args, "source_path"));
    auto destination_text = TRY(require_string(args, "destination_path"));
    auto source = TRY(resolve_workdir_path(ctx.work_dir, source_text));
    auto destination = TRY(resolve_workdir_path(ctx.work_dir, destination_text));
    auto work = TRY(WorkDir::open(TRY(work_dir_root(ctx.work_dir))));

    auto missing = [&] { return ToolResult::failure(fmt::format("Source does not exist: {}", source_text)); };
    auto from = work.locate(source, LinkMode::follow_last);
    if (!from && is_path_denied(from.error()))
        return fail(from.error());
    struct stat st {};
    if (!from || ::fstatat(from->dir.get(), from->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return missing();

    bool is_dir = S_ISDIR(st.st_mode);
    if (is_dir) {
        auto real_source = resolve_links(source);
        auto real_destination = resolve_links(destination);
        if (!real_source || !real_destination || lies_under(*real_destination, *real_source))
            return failf("Cannot copy a directory into itself: {} -> {}", source_text, destination_text);
        UniqueFd tree(::openat(from->dir.get(), from->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!tree.valid())
            return fail(os_error_text(errno));
        TRY(copy_path_recursive(work, tree.get(), source, destination));
        return ToolResult::ok(fmt::format("Copied directory: {} -> {}", source_text, destination_text));
    }
    auto to = TRY(work.locate(destination, LinkMode::follow_last, true));
    TRY(copy_one_file(*from, to));
    return ToolResult::ok(fmt::format("Copied file: {} -> {}", source_text, destination_text));
}

} // namespace tavrin::tools
