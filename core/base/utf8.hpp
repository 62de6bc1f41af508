#pragma once
// UTF-8 text helpers. Byte offsets are always kept on character boundaries.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::utf8 {

// What a reader says of bytes that are not UTF-8.
inline constexpr std::string_view not_utf8_message = "stream did not contain valid UTF-8";

bool is_valid(std::string_view bytes);

// Length of the well-formed character that starts `text` (1 to 4 bytes); 0 when it is
// ill-formed or cut short, or `text` is empty. Inline: the readers call it per character.
inline size_t sequence_length(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char c = b[0];
    if (c < 0x80)
        return 1;
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() <= need || b[1] < lo || b[1] > hi)
        return 0;
    for (size_t k = 2; k <= need; ++k)
        if ((b[k] & 0xC0) != 0x80)
            return 0;
    return need + 1;
}

// Ill-formed sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view text, size_t max_bytes);

// The prefix holding at most `max_chars` characters.
std::string_view cut_chars(std::string_view text, size_t max_chars);

// The largest boundary <= index.
size_t floor_boundary(std::string_view text, size_t index);

size_t char_count(std::string_view text);

// Length in UTF-16 code units (characters above U+FFFF count two).
size_t utf16_units(std::string_view text);

std::string from_utf16(std::u16string_view units); // unpaired surrogates become U+FFFD
std::u16string to_utf16(std::string_view text);

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without White_Space characters at its ends (or its start). An ill-formed
// sequence is never white space: trimming stops at it.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);

} // namespace tavrin::utf8
