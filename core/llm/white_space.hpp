#pragma once
// Unicode White_Space trimming on UTF-8 text (a broken byte counts as no space).

#include <string_view>

namespace tavrin::llm {

bool is_white_space(char32_t c);
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

} // namespace tavrin::llm
