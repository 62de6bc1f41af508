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

// Unchanged up to the limit; else cut on a character boundary with
// "\n... [truncated at {} bytes, total {}]".
std::string truncate_output(std::string_view text);

// Standard output, then "[stderr]\n" and standard error, each cut on its own;
// "(no output)" when both are empty.
std::string join_command_output(std::string_view stdout_text, std::string_view stderr_text);

} // namespace tavrin::tools
