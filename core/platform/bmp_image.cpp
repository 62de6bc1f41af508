/*
 * Turns the bytes of an uncompressed BMP into packed RGB rows. decode_bmp reads the header fields
 * at fixed offsets through two little-endian readers, which check no bounds themselves, so the
 * length test must come first. Every header check precedes the allocation, and the copy loop then
 * relies on them without testing again.
 */
#include "platform/bmp_image.hpp"

#include <cstring>

namespace tavrin::platform {

namespace {

constexpr size_t file_header_size = 14;
constexpr size_t min_info_size = 40;

// Each byte passes through unsigned char, because a negative plain char would spread its sign bits
// over the higher bytes.
std::uint32_t u32(std::string_view b, size_t at)
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t u16(std::string_view b, size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

} // namespace

Result<RgbImage> decode_bmp(std::string_view bytes)
{
    if (bytes.size() < file_header_size + min_info_size)
        return fail("the file is too short for a BMP header");
    if (bytes[0] != 'B' || bytes[1] != 'M')
        return fail("not a BMP file (no \"BM\" signature)");
    std::uint32_t data_offset = u32(bytes, 10);
    std::uint32_t info_size = u32(bytes, 14);
    if (info_size < min_info_size || file_header_size + info_size > bytes.size())
        return failf("unsupported info header of {} bytes", info_size);
    auto width = static_cast<std::int32_t>(u32(bytes, 18));
    auto raw_height = static_cast<std::int32_t>(u32(bytes, 22));
    std::uint16_t planes = u16(bytes, 26);
    std::uint16_t bits = u16(bytes, 28);
    std::uint32_t compression = u32(bytes, 30);
    if (planes != 1)
        return failf("{} colour planes (1 expected)", planes);
    if (bits != 24 && bits != 32)
        return failf("{} bits per pixel (24 or 32 supported)", bits);
    if (compression != 0)
        return failf("compression {} (only uncompressed images are read)", compression);
    bool top_down = raw_height < 0;
    // Widened before negating, since the negative of the lowest 32-bit value does not fit in 32
    // bits.
    std::int64_t height = top_down ? -static_cast<std::int64_t>(raw_height) : raw_height;
    if (width <= 0 || height <= 0)
        return failf("size {}×{}", width, raw_height);
    if (static_cast<std::int64_t>(width) * height > max_bmp_pixels)
        return failf("image too large ({}×{})", width, height);
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
    // = 4 words, so 16 bytes with one of padding.
    std::int64_t stride = ((static_cast<std::int64_t>(width) * bits + 31) / 32) * 4;
    std::int64_t needed = static_cast<std::int64_t>(data_offset) + stride * height;
    // A gap between headers and pixels is accepted, an overlap is not.
    if (data_offset < file_header_size + info_size || needed > static_cast<std::int64_t>(bytes.size()))
        return failf("pixel data truncated ({} bytes, {} needed)", bytes.size(), needed);

    RgbImage image;
    image.width = width;
    image.height = static_cast<std::int32_t>(height);
    image.rgb.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    size_t step = bits / 8;
    for (std::int64_t row = 0; row < height; ++row) {
        // In a bottom-up file of 3 rows, output row 0 comes from stored row 2.
        std::int64_t stored = top_down ? row : height - 1 - row;
        const char* src = bytes.data() + data_offset + stored * stride;
        std::uint8_t* dst = image.rgb.data() + static_cast<size_t>(row) * static_cast<size_t>(width) * 3;
        for (std::int32_t x = 0; x < width; ++x, src += step, dst += 3) {
            // BMP stores blue first; a fourth byte, if present, is skipped by step.
            dst[0] = static_cast<std::uint8_t>(src[2]);
            dst[1] = static_cast<std::uint8_t>(src[1]);
            dst[2] = static_cast<std::uint8_t>(src[0]);
        }
    }
    return image;
}

} // namespace tavrin::platform
