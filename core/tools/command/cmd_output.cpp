#include "tools/command/cmd_output.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace tavrin::tools {

std::string render_output_timeline(const OutputLog& entries)
{
    std::string out;
    for (const auto& e : entries) {
        auto ns = e.elapsed.count() < 0 ? 0 : e.elapsed.count();
        auto secs = ns / 1'000'000'000;
        auto millis = (ns % 1'000'000'000) / 1'000'000;
        auto stamp = fmt::format("[{:>3}.{:03}s]", secs, millis);
        if (e.stream_name == "stderr")
            out += fmt::format("{} [stderr] {}", stamp, e.text);
        else
            out += fmt::format("{} {}", stamp, e.text);
    }
    return out;
}

std::string truncate_output(std::string_view text)
{
    if (text.size() <= command_output_limit)
        return std::string(text);
    size_t cut = utf8::floor_boundary(text, command_output_limit);
    return fmt::format("{}\n... [truncated at {} bytes, total {}]", text.substr(0, cut), cut, text.size());
}

std::string join_command_output(std::string_view stdout_text, std::string_view stderr_text)
{
    std::string out;
    if (!stdout_text.empty())
        out = truncate_output(stdout_text);
    if (!stderr_text.empty()) {
        if (!out.empty())
            out += "\n";
        out += "[stderr]\n" + truncate_output(stderr_text);
    }
    return out.empty() ? std::string("(no output)") : out;
}

} // namespace tavrin::tools
