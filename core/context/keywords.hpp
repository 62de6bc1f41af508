#pragma once
// Character classes of the agent's text heuristics, and keyword extraction for the
// memory layers. Pure; any thread.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::agent {

// The next Unicode scalar of `text` at byte `pos`, advancing `pos`; an ill-formed
// sequence gives U+FFFD and advances past it.
char32_t next_char(std::string_view text, std::size_t& pos);

// U+3000-303F, U+3400-4DBF, U+4E00-9FFF, U+F900-FAFF, U+FF00-FFEF.
bool is_wide_char(char32_t c);

// Unicode White_Space at and above U+0080.
bool is_non_ascii_space(char32_t c);

// Unicode White_Space. ASCII is answered here (ICU's answer for it): the token estimate
// asks once per character of a whole session.
inline bool is_space_char(char32_t c)
{
    return c < 0x80 ? c == U' ' || (c >= U'\t' && c <= U'\r') : is_non_ascii_space(c);
}

// Unicode letters and numbers, "_" and "-".
bool is_keyword_char(char32_t c);

// Full Unicode lower-casing.
std::string to_lower_unicode(std::string_view text);

// Appends the text's keywords: each run of keyword characters of at least 4 bytes,
// lower-cased, unless a stop word; then every neighbouring pair of wide characters
// (pairs span any text between them).
void extract_keywords(std::string_view text, std::vector<std::string>& out);

// Sorts by bytes, removes repeats and keeps the first `limit`.
void normalize_keywords(std::vector<std::string>& keywords, std::size_t limit = 20);

} // namespace tavrin::agent
