#pragma once
// The index of the WHATWG gb18030 decoder as data, the same on every machine:
// scripts/generate-gb18030-table writes it from node's TextDecoder("gb18030").

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrin::tools::gb18030 {

// Two-byte sequences by pointer: (lead - 0x81) * 190 + (trail - 0x40, or 0x41 above 0x7F).
inline constexpr std::size_t two_byte_count = 126 * 190;
extern const std::array<char16_t, two_byte_count> two_byte_index;

// Four-byte sequences below U+10000 (pointers 0 to 39419): a range from `pointer` on
// maps to consecutive code points from `code_point`, up to the next range.
struct FourByteRange {
    std::uint32_t pointer;
    char16_t code_point;
};
extern const std::span<const FourByteRange> four_byte_ranges;

} // namespace tavrin::tools::gb18030
