// read_file: one text file with numbered lines, cut at 50,000 bytes.
#include <system_error>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/file_io.hpp"
#include "tools/file_tools.hpp"
#include "tools/paths.hpp"

namespace tavrin::tools {

namespace {
constexpr size_t read_limit = 50'000;
}

// Numbers lines from 1 and joins them with a bare newline, dropping the original line ends. A
// newline at the end of the text does not open another line: "a\r\nb\n" gives two lines, and empty
// text gives an empty string.
std::string number_lines(std::string_view text)
{
    std::string out;
    size_t number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        size_t next = end == std::string_view::npos ? text.size() : end + 1;
        size_t line_end = end == std::string_view::npos ? text.size() : end;
        // A carriage return is dropped only right before a newline. The test against pos keeps an
        // empty line from looking at a byte in front of it.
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
    auto path = TRY(resolve_read_path(ctx.work_dir, args, path_text));

    std::error_code ec;
    auto st = fs::status(path, ec);
    // When the path is missing but ec is clear, ENOENT supplies the error text.
    if (ec || !fs::exists(st))
        return ToolResult::failure(fmt::format("Cannot read {}: {}", path_text,
                                               os_error_text(ec ? ec.value() : ENOENT)));
    if (!fs::is_regular_file(st))
        return ToolResult::failure(fmt::format("{} is not a file", path_text));
    auto length = fs::file_size(path, ec);

    auto text = TRY(read_text_file(path));
    // ec still holds the outcome of file_size. If that failed, the length of the text just read
    // stands in for it.
    if (ec)
        length = text.size();
    // The limit is inclusive: a file of 50,000 bytes is returned whole, while one of 50,001 is cut
    // and its note gives 50001 as the total.
    if (length <= read_limit)
        return ToolResult::ok(number_lines(text));
    std::string out(utf8::cut_bytes(text, read_limit));
    out += fmt::format("\n\n[... file truncated at {} bytes, total {} bytes]", read_limit, length);
    return ToolResult::ok(std::move(out));
}

} // namespace tavrin::tools
