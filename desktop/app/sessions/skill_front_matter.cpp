/*
 * Cuts the front matter block out of a skill's text and walks it line by line, cleaning the value
 * of each known key. It works on views into the caller's text and copies only the values it
 * returns. Text without an opening or a closing fence gives an empty result, not an error.
 */
#include "app/sessions/skill_front_matter.hpp"

#include "base/utf8.hpp"

namespace tavrin::app {

namespace {

// Removes whole runs at either end, whether or not they pair up: ""a" becomes a.
std::string_view strip_char(std::string_view text, char c)
{
    while (!text.empty() && text.front() == c)
        text.remove_prefix(1);
    while (!text.empty() && text.back() == c)
        text.remove_suffix(1);
    return text;
}

// The value after "key:", or nothing when it is empty once cleaned.
std::optional<std::string> value_of(std::string_view rest)
{
    std::string_view value = utf8::trim_white_space(rest);
    // The order decides what nested quotes leave behind: "'x'" loses both kinds, while '"x"' loses
    // only its apostrophes and keeps the double quotes.
    value = strip_char(value, '"');
    value = strip_char(value, '\'');
    // White space may have been inside the quotes; without this second trim " " would count as a
    // value.
    value = utf8::trim_white_space(value);
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

} // namespace

SkillFrontMatter parse_skill_front_matter(std::string_view text)
{
    constexpr std::string_view fence = "---";
    constexpr std::string_view name_key = "name:";
    constexpr std::string_view description_key = "description:";

    SkillFrontMatter out;
    std::string_view rest = utf8::trim_white_space_start(text);
    if (!rest.starts_with(fence))
        return out;
    rest.remove_prefix(fence.size());
    // Searching from just behind the opening fence lets an empty block close at once. The block
    // starts with whatever follows the fence on its own line, so its first line is usually empty.
    size_t end = rest.find("\n---");
    if (end == std::string_view::npos)
        return out;
    std::string_view block = rest.substr(0, end);

    while (true) {
        size_t lf = block.find('\n');
        // On the last line `lf` is npos, and substr then takes all that is left.
        std::string_view line = block.substr(0, lf);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        line = utf8::trim_white_space(line);
        if (line.starts_with(name_key)) {
            if (auto value = value_of(line.substr(name_key.size())))
                out.name = std::move(value);
        } else if (line.starts_with(description_key)) {
            if (auto value = value_of(line.substr(description_key.size())))
                out.description = std::move(value);
        }
        if (lf == std::string_view::npos)
            break;
        block.remove_prefix(lf + 1);
    }
    return out;
}

} // namespace tavrin::app
