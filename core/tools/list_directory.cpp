// list_directory: one directory, folders first, at most 100 entries.
#include <algorithm>
#include <cstdio>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/file_tools.hpp"
#include "tools/paths.hpp"

namespace tavrin::tools {

namespace {

constexpr size_t entry_limit = 100;

std::string one_decimal(double value)
{
    // printf rounds an exact tie to the even digit (1.25 -> 1.2).
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", value);
    return buf;
}

} // namespace

std::string size_text(std::uintmax_t bytes)
{
    // The unit is chosen before rounding: 1023 gives (1023 B), 1536 gives (1.5 KB), and 1,048,575
    // is still below the MB step and gives (1024.0 KB).
    if (bytes >= 1'048'576)
        return fmt::format("({} MB)", one_decimal(static_cast<double>(bytes) / 1'048'576.0));
    if (bytes >= 1024)
        return fmt::format("({} KB)", one_decimal(static_cast<double>(bytes) / 1024.0));
    return fmt::format("({} B)", bytes);
}

Result<ToolResult> list_directory(const Json& args, const ToolContext& ctx)
{
    fs::path dir;
    auto path = opt_string(args, "path");
    // A missing, non-string or blank path lists the work directory itself.
    if (path && !trim_text(*path).empty())
        dir = TRY(resolve_read_path(ctx.work_dir, args, *path));
    else
        dir = TRY(resolve_workdir_path(ctx.work_dir, "."));

    std::error_code ec;
    // The error_code form reports a missing or unreadable directory through ec instead of
    // throwing.
    fs::directory_iterator it(dir, ec);
    if (ec)
        return ToolResult::failure(fmt::format("Cannot list directory: {}", os_error_text(ec.value())));

    std::vector<std::string> lines;
    // A read error partway ends the loop, and the entries gathered so far are still listed.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const auto& entry_path = it->path();
        auto name_raw = entry_path.filename().native();
        if (name_raw == "." || name_raw == "..")
            continue;
        // A name that is not valid UTF-8 is shown as a question mark, which keeps the result valid
        // text.
        std::string name = utf8::is_valid(name_raw) ? name_raw : "?";
        std::error_code kind_ec;
        // fs::status follows links, so a link to a directory is listed as a directory. A dangling
        // link is listed as a file.
        bool is_dir = fs::is_directory(fs::status(entry_path, kind_ec));
        std::string size;
        std::error_code reg_ec;
        // symlink_status looks at the entry itself, so a link gets no size even when it points to
        // a regular file.
        auto own = fs::symlink_status(entry_path, reg_ec);
        if (!reg_ec && fs::is_regular_file(own)) {
            std::error_code size_ec;
            auto bytes = fs::file_size(entry_path, size_ec);
            if (!size_ec)
                size = size_text(bytes);
        }
        lines.push_back(fmt::format("[{}] {} {}", is_dir && !kind_ec ? "dir" : "file", name, size));
        // The limit applies in the order the iterator yields entries, before sorting, so the
        // entries kept are not the first 100 by name.
        if (lines.size() == entry_limit) {
            lines.push_back(fmt::format("... truncated at {} entries", entry_limit));
            break;
        }
    }

    // Entry lines in one group share the same prefix, so the bytes of the name decide their order:
    // B.txt comes before a.txt.
    std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
        bool ad = a.starts_with("[dir]");
        bool bd = b.starts_with("[dir]");
        if (ad != bd)
            return ad;
        return a < b;
    });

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
