// read_file: one text file with numbered lines, cut at 50,000 bytes.
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "tools/files/file_io.hpp"
#include "tools/files/file_tools.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/args.hpp"

namespace tavrin::tools {

namespace {
constexpr size_t read_limit = 50'000;
}

// A newline ends a line instead of opening another, so "a\r\nb\n" becomes "     1\ta\n     2\tb"
// with no third line and no final newline. Empty text gives an empty string.
std::string number_lines(std::string_view text)
{
    std::string out;
    size_t number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        size_t line_end = end == std::string_view::npos ? text.size() : end;
        if (end != std::string_view::npos && line_end > pos && text[line_end - 1] == '\r')
            --line_end;
        if (number > 0)
            out.push_back('\n');
        ++number;
        out += fmt::format("{:>6}\t", number);
        out.append(text.substr(pos, line_end - pos));
        pos = next;
    }
    return out;
}

Result<ToolResult> read_file(const Json& args, const ToolContext& ctx)
{
    auto path_text = TRY(require_string(args, "path"));
    // A denied path stays an error of the call. Other errors become a failed result that names the
    // path as the model wrote it.
    auto cannot_read = [&](const Error& e) -> Result<ToolResult> {
        if (is_path_denied(e))
            return fail(e);
        return ToolResult::failure(fmt::format("Cannot read {}: {}", path_text, e.message));
    };

    // Inside: from the work directory's descriptor. An approved read outside opens its
    // path by name, links followed.
    Spot spot;
    bool by_name = is_scoped_call(args);
    if (by_name) {
        auto path = TRY(resolve_tool_path(ctx.work_dir, path_text));
        spot = Spot{UniqueFd(), path.string()};
    } else {
        auto path = TRY(resolve_workdir_path(ctx.work_dir, path_text));
        auto work = WorkDir::open(TRY(work_dir_root(ctx.work_dir)));
        if (!work)
            return cannot_read(work.error());
        auto found = work->locate(path, LinkMode::follow_last);
        if (!found)
            return cannot_read(found.error());
        spot = std::move(*found);
    }
    // A by-name spot holds no descriptor, so its name is looked up as an ordinary path.
    int dir = by_name ? AT_FDCWD : spot.dir.get();

    struct stat st {};
    // The type is asked before the open, so a folder, FIFO or device is turned away unopened.
    if (::fstatat(dir, spot.name.c_str(), &st, by_name ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return ToolResult::failure(fmt::format("Cannot read {}: {}", path_text, os_error_text(errno)));
    if (!S_ISREG(st.st_mode))
        return ToolResult::failure(fmt::format("{} is not a file", path_text));
    auto fd = TRY(open_for_reading(dir, spot.name, by_name));
    // The name may lead to another file by now, so the opened descriptor is asked again. The size
    // used below is then that file's.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return ToolResult::failure(fmt::format("{} is not a file", path_text));
    auto text = TRY(read_all(fd.get()));
    if (!utf8::is_valid(text))
        return fail(std::string(utf8::not_utf8_message));
    // The size was taken before the read. If the file grew in between, the bytes actually read are
    // the better total.
    auto length = static_cast<size_t>(st.st_size);
    if (length < text.size())
        length = text.size();
    // The limit applies to the file's bytes, not to the numbered output: 50,000 bare newlines pass
    // and come out as 399,999 bytes. Longer text is cut and returned without line numbers.
    if (length <= read_limit)
        return ToolResult::ok(number_lines(text));
    std::string out(utf8::cut_bytes(text, read_limit));
    out += fmt::format("\n\n[... file truncated at {} bytes, total {} bytes]", read_limit, length);
    return ToolResult::ok(std::move(out));
}

} // namespace tavrin::tools
