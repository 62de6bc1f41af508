// list_directory: one directory, folders first, at most 100 entries.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "tools/files/file_io.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/args.hpp"

namespace tavrin::tools {

namespace {

constexpr size_t entry_limit = 100;

std::string one_decimal(double value)
{
    // printf rounds an exact tie to the even digit (1.25 -> 1.2).
    char buf[64];
    // The largest value size_text can pass has 14 digits before the point, so 64 bytes are enough.
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

} // namespace

// The unit is chosen before rounding: 1023 gives (1023 B), 1536 gives (1.5 KB), and 1048575 stays
// below the MB limit and gives (1024.0 KB).
std::string size_text(std::uintmax_t bytes)
{
    if (bytes >= 1'048'576)
        return fmt::format("({} MB)", one_decimal(static_cast<double>(bytes) / 1'048'576.0));
    if (bytes >= 1024)
        return fmt::format("({} KB)", one_decimal(static_cast<double>(bytes) / 1024.0));
    return fmt::format("({} B)", bytes);
}

Result<ToolResult> list_directory(const Json& args, const ToolContext& ctx)
{
    // Splits failures in two: a denied path becomes an error of the call, while others, such as a
    // missing folder, become a failed tool result with a readable message.
    auto cannot_list = [](const Error& e) -> Result<ToolResult> {
        if (is_path_denied(e))
            return fail(e);
        return ToolResult::failure(fmt::format("Cannot list directory: {}", e.message));
    };
    fs::path dir;
    auto path = opt_string(args, "path");
    // A missing or blank path means the work directory, which is then opened the confined way even
    // if the call is scoped.
    bool given = path && !trim_text(*path).empty();
    bool by_name = given && is_scoped_call(args);
    UniqueFd listed;
    if (by_name) {
        // An approved read outside: the path is opened by name, links followed.
        dir = TRY(resolve_tool_path(ctx.work_dir, *path));
        listed = UniqueFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
        dir = TRY(resolve_workdir_path(ctx.work_dir, given ? std::string_view(*path) : "."));
        auto work = WorkDir::open(TRY(work_dir_root(ctx.work_dir)));
        if (!work)
            return cannot_list(work.error());
        auto spot = work->locate(dir, LinkMode::follow_last);
        if (!spot)
            return cannot_list(spot.error());
        // O_NOFOLLOW makes the open fail if the located name is a link by now, so the listing does
        // not leave through it.
        listed =
            UniqueFd(::openat(spot->dir.get(), spot->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (!listed.valid())
        return ToolResult::failure(fmt::format("Cannot list directory: {}", os_error_text(errno)));

    std::vector<std::string> lines;
    auto listing = each_name(listed.get(), [&](const std::string& name_raw) {
        // A name that is not UTF-8 is shown as "?", but the lookups below still use its raw bytes.
        std::string name = utf8::is_valid(name_raw) ? name_raw : "?";
        // A link counts as what it points to, but only a plain file shows a size.
        struct stat target {};
        // Flags of 0 follow a link, so a link to a folder shows as dir. A dangling link fails the
        // lookup and shows as file, without a size.
        bool is_dir = ::fstatat(listed.get(), name_raw.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
        std::string size;
        struct stat own {};
        if (::fstatat(listed.get(), name_raw.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(own.st_mode))
            size = size_text(static_cast<std::uintmax_t>(own.st_size));
        // An entry without a size keeps the space before it: "[dir] src " beside "[file] a.txt (10
        // B)".
        lines.push_back(fmt::format("[{}] {} {}", is_dir ? "dir" : "file", name, size));
        if (lines.size() == entry_limit) {
            lines.push_back(fmt::format("... truncated at {} entries", entry_limit));
            return false;
        }
        return true;
    });
    if (!listing)
        return ToolResult::failure(fmt::format("Cannot list directory: {}", listing.error().message));

    // Folders come first. Entries of one kind share their prefix, so their names decide, compared
    // by byte: "Z" comes before "a".
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        bool ad = a.starts_with("[dir]");
        bool bd = b.starts_with("[dir]");
        if (ad != bd)
            return ad;
        return a < b;
    });

    // The work directory itself is shown as ".", so its heading reads "./".
    std::string shown = relative_display_path(ctx.work_dir, dir);
    if (lines.empty())
        return ToolResult::ok(fmt::format("{}/ (empty)", shown));
    std::string out = shown + "/";
    for (const auto& line : lines) {
        out.push_back('\n');
        out += line;
    }
    return ToolResult::ok(std::move(out));
}

} // namespace tavrin::tools
