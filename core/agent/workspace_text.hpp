#pragma once
// Small text helpers shared by the workspace context, project detection and prompt.

#include <string>
#include <string_view>
#include <vector>

namespace tavrin::agent {

// Lines ended by a line feed, a carriage return before it removed; a final line feed
// does not make an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

std::string join(const std::vector<std::string>& parts, std::string_view separator);

} // namespace tavrin::agent
