/*
 * Picks one piece of retry advice for a failed tool call by searching the failure text for known
 * phrases. The tests run from specific to general and the first hit returns, so their order is
 * part of the behaviour; text that matches none gets the generic advice. Nothing is stored between
 * calls.
 */
#include "agent/loop/hints.hpp"

#include <initializer_list>

#include <fmt/format.h>

#include "base/text.hpp"

namespace tavrin::agent {
namespace {

// This text and generic_hint are format strings whose `{}` takes the tool name, so a literal brace
// in them must be doubled. The other hints are returned unformatted.
constexpr std::string_view missing_path_hint =
    "Call `{}` again with a required `path` relative to the working directory (example: "
    "`crates/engine/src/parser/lexer.rs`). Do not continue as if the read succeeded.";
constexpr std::string_view missing_command_hint = "Call `run_command` again with a non-empty `command` string.";
constexpr std::string_view command_hint =
    "run_command failed. Read the stderr output above, identify the root cause, fix the command, and retry "
    "ONCE. Do NOT retry more than once without changing the approach. Common fixes: missing dependency "
    "(install it), wrong path (check with list_directory), permission denied (use a different location).";
constexpr std::string_view build_hint =
    "Build/compilation error detected. Read the error message, fix the source file referenced in the error, "
    "and retry the build ONCE. Focus on the FIRST error \u2014 later errors are often cascading.";
constexpr std::string_view not_found_hint =
    "File/path not found. Use find_path or list_directory to locate the correct path, then retry. Do not "
    "guess paths.";
constexpr std::string_view network_hint =
    "Network error \u2014 the service may be temporarily unavailable. Wait 2 seconds and retry ONCE. If it "
    "fails again, report the error to the user.";
constexpr std::string_view generic_hint =
    "Fix the `{}` call (arguments / path / command) and retry once. Do not ignore this failure.";

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles)
{
    for (auto needle : needles)
        if (text.find(needle) != std::string_view::npos)
            return true;
    return false;
}

} // namespace

std::string tool_failure_hint(std::string_view tool_name, std::string_view failure_text)
{
    // The needles below are compared with lowered text, so a new one must be written in lower case
    // or it can never match: "npm err" is what finds "npm ERR!".
    std::string text = ascii_lower(failure_text);

    if (contains_any(text, {"missing 'path'", "missing \"path\""}))
        return fmt::format(fmt::runtime(missing_path_hint), tool_name);
    if (contains_any(text, {"missing 'command'", "missing \"command\""}))
        return std::string(missing_command_hint);
    // Stands before the build test, so "error: cargo exited with 101" gets the command advice and
    // not the build advice.
    if (contains_any(text, {"exit code", "exited with", "command failed"}))
        return std::string(command_hint);
    // A tool word alone is not enough: "cargo not found" lacks "error:" and falls through to the
    // not-found advice.
    if (text.find("error:") != std::string::npos &&
        contains_any(text, {"compilation", "build failed", "cargo", "npm err", "rustc"}))
        return std::string(build_hint);
    // Wins over the network test: "dns: host not found" is answered as a missing path.
    if (contains_any(text, {"no such file", "cannot find", "not found"}))
        return std::string(not_found_hint);
    if (contains_any(text, {"connection refused", "timeout", "network", "dns"}))
        return std::string(network_hint);
    return fmt::format(fmt::runtime(generic_hint), tool_name);
}

} // namespace tavrin::agent
