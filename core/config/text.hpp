#pragma once
// Small text helpers of the settings code. "White space" is Unicode White_Space
// (utf8::trim_white_space); ASCII case folding is in base/text.hpp.

#include <string>
#include <string_view>

#include "base/text.hpp"
#include "base/utf8.hpp"

namespace tavrin::config {

bool is_blank(std::string_view text);
std::string_view strip_trailing_slashes(std::string_view text);
// utf8::trim_white_space, then strip_trailing_slashes.
std::string_view trim_and_strip_slashes(std::string_view text);
bool iends_with_ascii(std::string_view text, std::string_view suffix);

} // namespace tavrin::config
