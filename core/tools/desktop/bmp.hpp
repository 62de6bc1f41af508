#pragma once
// Writing a pixel buffer of the screen capture as a BMP file: the 54-byte header (file
// header and a 40-byte info header, positive height: rows bottom-up, 32 bits per pixel,
// uncompressed, no colour table), then the pixels unchanged. Sizes are computed in
// unsigned 32-bit arithmetic.
//
// Threads: any; blocking.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>

#include "base/error.hpp"

namespace tavrin::tools {

inline constexpr std::uint32_t bmp_header_size = 54;

// ((width × 32 + 31) / 32) × 4 × height
std::uint32_t bmp_image_size(std::uint32_t width, std::uint32_t height);

std::array<std::uint8_t, bmp_header_size> bmp_header(std::uint32_t width, std::uint32_t height);

// Writes the header and the first image-size bytes of `pixels` to `path`, replacing
// what is there, mode 0600. The file appears whole or not at all (it is written
// beside, as NAME.tmp, and renamed). Errors: the system's message; "Pixel buffer too
// short for {}×{} ({} bytes, {} needed)".
Result<void> write_bmp(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> pixels);

} // namespace tavrin::tools
