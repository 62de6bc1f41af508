#pragma once
// Capturing the primary screen into a pixel buffer: 32-bit pixels in the order blue,
// green, red and a fourth byte of 0, rows from the bottom row of the screen up (the
// order a BMP file stores them). Row length is width × 4 bytes.
//
// On X11: the root window through MIT-SHM when the server offers it (else XGetImage);
// the primary screen is the primary XRandR output's rectangle, else the first output
// that shows something, else the whole root window.
//
// Threads: any thread; each call opens and closes its own connection.

#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace tavrin::platform {

namespace capture_texts {
inline constexpr const char* copy_failed = "BitBlt failed";
inline constexpr const char* no_bitmap = "CreateCompatibleBitmap failed";
// With the width and height asked for.
inline constexpr const char* too_large = "Screen too large to capture ({}×{})";
} // namespace capture_texts

struct ScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const ScreenSize&) const = default;
};

// An area of the root window, in its pixels.
struct ScreenRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const ScreenRect&) const = default;
};

using PixelBuffer = std::vector<std::uint8_t>;

// The primary screen's place and size in the root window (with several monitors it
// need not start at 0,0), or "X display unavailable".
Result<ScreenRect> primary_screen_rect();
// Its size alone.
Result<ScreenSize> primary_screen_size();

// The pixels of `area` of the screen. Parts outside the screen stay 0. Errors as below.
Result<PixelBuffer> capture_screen(const ScreenRect& area);

// The top-left width × height pixels of the screen. Parts outside the screen stay 0.
// A buffer longer than the signed 32-bit range is refused ("Screen too large to
// capture ({}×{})"); a size of 0 or less has no bitmap ("CreateCompatibleBitmap
// failed"); a failed read of the screen is "BitBlt failed".
Result<PixelBuffer> capture_screen(std::int32_t width, std::int32_t height);

} // namespace tavrin::platform
