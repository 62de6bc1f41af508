#pragma once
// The advice the turn loop appends to a failed tool result, chosen from the failure
// text, so the model fixes its call instead of repeating it. Pure; any thread.

#include <string>
#include <string_view>

namespace tavrin::agent {

// The prefix the loop puts before the hint, after a blank line.
inline constexpr std::string_view hint_prefix = "\n\n[Agent hint] ";
// The failure text the loop passes for a failed result without output.
inline constexpr std::string_view empty_failure_text = "Tool reported failure with empty output.";

std::string tool_failure_hint(std::string_view tool_name, std::string_view failure_text);

} // namespace tavrin::agent
