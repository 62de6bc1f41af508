#pragma once
// Reading an uncompressed BMP file of 24 or 32 bits per pixel, rows stored either way
// (a positive height is bottom-up, a negative one top-down), into RGB rows from the top.
// The info header may be longer than the 40 bytes of the one we write.
//
// Threads: pure.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace tavrin::platform {

struct RgbImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgb; // width × 3 bytes per row, top row first
};

// The most pixels a BMP we read may have (a 16K × 16K image); larger claims are refused
// before anything is allocated.
inline constexpr std::int64_t max_bmp_pixels = 16384LL * 16384LL;

// The image, or the reason it cannot be read (the text after "Failed to decode BMP: ").
Result<RgbImage> decode_bmp(std::string_view bytes);

} // namespace tavrin::platform
