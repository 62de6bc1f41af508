/*
 * Trims Unicode white space from UTF-8 text without copying: the results are views into the
 * caller's bytes. The front is scanned by decoding forwards; the back steps to the start of the
 * last character and decodes it from there. Broken bytes decode to U+FFFD, which is not white
 * space, so trimming stops at them.
 */
#include "llm/white_space.hpp"

#include <cstddef>

namespace tavrin::llm {

namespace {

struct Decoded {
    char32_t cp;
    size_t len;
};

// The character at `i`; a broken sequence reads as U+FFFD of one byte.
Decoded decode_at(std::string_view s, size_t i)
{
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length; 0 marks a byte that cannot start a character. E3 80 80 has
    // length 3 and builds up 0x3, 0xC0, 0x3000.
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size())
        return {0xFFFD, 1};
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80)
            return {0xFFFD, 1};
        cp = (cp << 6) | (c & 0x3F);
    }
    return {cp, len};
}

// Start of the character that ends at `end`.
size_t prev_char_start(std::string_view s, size_t end)
{
    // Needs end > 0. Goes back over at most three continuation bytes, the most a character can
    // have.
    size_t i = end - 1;
    size_t steps = 0;
    while (i > 0 && steps < 3 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) {
        --i;
        ++steps;
    }
    // The character found must end exactly at `end`. In "a" followed by a stray 0x80, the step
    // back reaches "a" with length 1, not 2, so the stray byte stands alone.
    if (decode_at(s, i).len != end - i)
        return end - 1;
    return i;
}

} // namespace

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space_start(std::string_view s)
{
    size_t i = 0;
    while (i < s.size()) {
        auto d = decode_at(s, i);
        if (!is_white_space(d.cp))
            break;
        i += d.len;
    }
    return s.substr(i);
}

std::string_view trim_white_space(std::string_view s)
{
    s = trim_white_space_start(s);
    size_t end = s.size();
    while (end > 0) {
        size_t start = prev_char_start(s, end);
        if (!is_white_space(decode_at(s, start).cp))
            break;
        end = start;
    }
    return s.substr(0, end);
}

} // namespace tavrin::llm
