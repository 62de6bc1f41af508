#pragma once
// UTF-8 text helpers. Byte offsets are always kept on character boundaries.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::utf8 {

bool is_valid(std::string_view bytes);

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
