/*
 * Trims white space and trailing slashes and tests suffixes without copying: the views returned
 * point into the caller's text, which must outlive them.
 */
#include "config/text.hpp"

namespace tavrin::config {

bool is_blank(std::string_view text)
{
    return utf8::trim_white_space(text).empty();
}

std::string_view strip_trailing_slashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

std::string_view trim_and_strip_slashes(std::string_view text)
{
    return strip_trailing_slashes(utf8::trim_white_space(text));
}

bool iends_with_ascii(std::string_view text, std::string_view suffix)
{
    // The size check keeps the subtraction from wrapping around.
    return text.size() >= suffix.size() && iequals_ascii(text.substr(text.size() - suffix.size()), suffix);
}

} // namespace tavrin::config
