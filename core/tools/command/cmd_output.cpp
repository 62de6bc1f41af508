/*
 * Builds the text a command's result shows: time-stamped lines, a size cut and the join of both
 * streams. Whole strings go through truncate_output, while text that arrives in pieces gathers in
 * an OutputHead; both routes meet in cut_text and join_parts, so the same output reads the same
 * either way.
 */
#include "tools/command/cmd_output.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace tavrin::tools {

std::string render_timeline_entry(bool is_stderr, std::chrono::nanoseconds elapsed, std::string_view text)
{
    auto ns = elapsed.count() < 0 ? 0 : elapsed.count();
    auto secs = ns / 1'000'000'000;
    // Fractions are dropped, not rounded: 1,999,999,999 ns gives 1 and 999.
    auto millis = (ns % 1'000'000'000) / 1'000'000;
    auto stamp = fmt::format("[{:>3}.{:03}s]", secs, millis);
    if (is_stderr)
        return fmt::format("{} [stderr] {}", stamp, text);
    return fmt::format("{} {}", stamp, text);
}

std::string render_output_timeline(const OutputLog& entries)
{
    std::string out;
    for (const auto& e : entries)
        out += render_timeline_entry(e.stream_name == "stderr", e.elapsed, e.text);
    return out;
}

namespace {

std::string cut_text(std::string_view head, size_t size)
{
    if (size <= command_output_limit)
        return std::string(head);
    // The cut can fall below the limit: a three-byte character starting at byte 99,999 is left out
    // whole, and the note then says 99999. `size` is the full length, which may exceed what `head`
    // holds.
    size_t cut = utf8::floor_boundary(head, command_output_limit);
    return fmt::format("{}\n... [truncated at {} bytes, total {}]", head.substr(0, cut), cut, size);
}

// Each part present is cut already.
std::string join_parts(std::string stdout_part, const std::string& stderr_part)
{
    std::string out = std::move(stdout_part);
    if (!stderr_part.empty()) {
        if (!out.empty())
            out += "\n";
        out += "[stderr]\n" + stderr_part;
    }
    return out.empty() ? std::string("(no output)") : out;
}

} // namespace

std::string truncate_output(std::string_view text)
{
    return cut_text(text, text.size());
}

std::string join_command_output(std::string_view stdout_text, std::string_view stderr_text)
{
    return join_parts(stdout_text.empty() ? std::string() : truncate_output(stdout_text),
                      stderr_text.empty() ? std::string() : truncate_output(stderr_text));
}

void OutputHead::append(std::string_view piece)
{
    // The cut looks at the byte just past the limit to find its boundary.
    constexpr size_t keep = command_output_limit + 1;
    if (m_head.size() < keep)
        m_head.append(piece.substr(0, keep - m_head.size()));
    // Counts the whole piece even when little or none of it was stored, since the truncation note
    // reports this total.
    m_size += piece.size();
}

std::string OutputHead::truncated() const
{
    return cut_text(m_head, m_size);
}

std::string join_command_output(const OutputHead& stdout_text, const OutputHead& stderr_text)
{
    return join_parts(stdout_text.empty() ? std::string() : stdout_text.truncated(),
                      stderr_text.empty() ? std::string() : stderr_text.truncated());
}

} // namespace tavrin::tools
