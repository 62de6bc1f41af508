#pragma once
// The command tool's captured output and the texts built from it. Pure; any thread.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::tools {

// Every part of a command's result text is cut at this many bytes.
inline constexpr size_t command_output_limit = 100000;

struct OutputEntry {
    std::string stream_name;          // "stdout" or "stderr"
    std::chrono::nanoseconds elapsed; // since the capture started; never negative
    std::string text;                 // one decoded line with its line feed, or the final rest
};

// The entries of one run in the order they were captured.
using OutputLog = std::vector<OutputEntry>;

// "[  1.500s] hi\n[123.456s] [stderr] oops\n": a stamp per entry, stderr entries marked.
std::string render_output_timeline(const OutputLog& entries);
// The timeline text of one entry.
std::string render_timeline_entry(bool is_stderr, std::chrono::nanoseconds elapsed, std::string_view text);

// Unchanged up to the limit; else cut on a character boundary with
// "\n... [truncated at {} bytes, total {}]".
std::string truncate_output(std::string_view text);

// Standard output, then "[stderr]\n" and standard error, each cut on its own;
// "(no output)" when both are empty.
std::string join_command_output(std::string_view stdout_text, std::string_view stderr_text);

// A text that grows while a command runs, held only as far as its result can show
// it: the bytes the cut may keep, one more to find the cut's character boundary, and
// the full length. A command that prints without end costs no more than this.
class OutputHead {
public:
    void append(std::string_view piece);
    bool empty() const { return m_size == 0; }
    // truncate_output of everything appended.
    std::string truncated() const;

private:
    std::string m_head;
    size_t m_size = 0;
};

// join_command_output of the two heads' texts.
std::string join_command_output(const OutputHead& stdout_text, const OutputHead& stderr_text);

} // namespace tavrin::tools
