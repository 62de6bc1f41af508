/*
 * Fixed text for the system prompt, kept as string views so that joining the pieces needs no copy
 * of them first. Labels that start with "- " end in a colon and a space and carry no line feed, so
 * the code that appends a value must also end the line. Headings bring their own line feeds.
 */
#pragma once
// The system prompt's own texts. The long blocks live in prompt_texts.cpp.

#include <string_view>

namespace tavrin::agent::prompt_text {

// `extern` gives these const views external linkage; without it each source file would need its
// own definition.
extern const std::string_view identity;    // one line, no line feed
extern const std::string_view call_format; // ends with an empty line
extern const std::string_view rules;       // CR LF line ends
extern const std::string_view communication;
extern const std::string_view desktop;

inline constexpr std::string_view environment_heading = "## Environment\n";
inline constexpr std::string_view working_directory = "- Working directory: ";
inline constexpr std::string_view stay_inside =
    "- All file creates/edits/deletes stay inside this working directory (relative paths only). "
    "Put generated project files here by default.\n";
inline constexpr std::string_view os = "- OS: ";
inline constexpr std::string_view current_time = "- Current time: ";
inline constexpr std::string_view git_branch = "- Git branch: ";
// The value can run to 20 lines, unlike the branch.
inline constexpr std::string_view git_status = "- Git status: ";
inline constexpr std::string_view project_type = "- Project type: ";
inline constexpr std::string_view versions = "- Versions: ";
inline constexpr std::string_view build = "- Build: ";
inline constexpr std::string_view test = "- Test: ";
inline constexpr std::string_view lint = "- Lint: ";
inline constexpr std::string_view configs = "- Configs: ";
inline constexpr std::string_view tools_heading =
    "## Available Tools\n\nYou have access to these tools. Use them wisely:\n\n";
inline constexpr std::string_view parameters = "Parameters: ";
inline constexpr std::string_view no_parameters = "none";
inline constexpr std::string_view rules_heading = "## Rules\n\n";
inline constexpr std::string_view project_rules_heading = "## Project-Specific Rules\n\n";
inline constexpr std::string_view communication_heading = "## Communication & Output\n\n";
// Unlike the other headings it opens with a line feed, which leaves an empty line after text that
// already ends its last line.
inline constexpr std::string_view desktop_heading = "\n## Desktop Automation Guidelines\n\n";
inline constexpr std::string_view desktop_tool_prefix = "desktop_";

} // namespace tavrin::agent::prompt_text
