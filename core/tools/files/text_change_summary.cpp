/*
 * Classifies an edit as invisible, an insertion, a deletion or a replacement, and for a
 * replacement skips the common start so that the quoted tails begin at the first differing
 * character.
 */
#include "tools/files/text_change_summary.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace tavrin::tools {

namespace {

constexpr size_t rendered_limit = 40;
constexpr size_t tail_limit = 20;

// The lead byte gives the length, capped at what is left so that a character cut off at the end is
// not overrun.
size_t char_len_at(std::string_view text, size_t i)
{
    auto c = static_cast<unsigned char>(text[i]);
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(len, text.size() - i);
}

std::string render(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out.push_back(c);
    }
    if (utf8::char_count(out) > rendered_limit)
        return std::string(utf8::cut_chars(out, rendered_limit)) + "…";
    return out;
}

} // namespace

std::string text_change_summary(std::string_view old_text, std::string_view new_text)
{
    auto old_r = render(old_text);
    if (old_r == render(new_text))
        return fmt::format("replaced \"{}\" (no visible change)", old_r);
    if (old_text.empty())
        return fmt::format("inserted \"{}\"", render(new_text));
    if (new_text.empty())
        return fmt::format("deleted \"{}\"", old_r);
    // Moving by whole characters keeps both tails on a character boundary. "é" and "è" share their
    // first byte, and a bytewise comparison would stop in the middle of them.
    size_t i = 0;
    while (i < old_text.size() && i < new_text.size()) {
        size_t lo = char_len_at(old_text, i);
        size_t ln = char_len_at(new_text, i);
        if (lo != ln || old_text.substr(i, lo) != new_text.substr(i, ln))
            break;
        i += lo;
    }
    auto old_tail = utf8::cut_chars(old_text.substr(i), tail_limit);
    auto new_tail = utf8::cut_chars(new_text.substr(i), tail_limit);
    return fmt::format("\"{}\" → \"{}\"", old_tail, new_tail);
}

} // namespace tavrin::tools
