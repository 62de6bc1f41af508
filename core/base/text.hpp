#pragma once
// ASCII text helpers, for names whose case and spacing are defined over ASCII only
// (schemes, header names, settings keys, program names).

#include <string>
#include <string_view>

namespace tavrin {

// ASCII letters folded to lower case; every other byte kept.
std::string ascii_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// Without " \t\r\n\v\f" at either end.
std::string_view trim_ascii_space(std::string_view text);

} // namespace tavrin
