#pragma once
// Small text helpers of the settings code. "White space" is Unicode White_Space.

#include <string>
#include <string_view>

namespace tavrin::config {

std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);
std::string_view strip_trailing_slashes(std::string_view text);
// trim, then strip_trailing_slashes.
std::string_view trim_and_strip_slashes(std::string_view text);
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);
bool iends_with_ascii(std::string_view text, std::string_view suffix);

} // namespace tavrin::config
