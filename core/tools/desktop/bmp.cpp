/*
 * Builds the header of an uncompressed 32-bit BMP and writes it with the pixels through a
 * temporary file. bmp_image_size supplies the size for the header, the buffer check and the write,
 * so the three agree. Failures travel in errno from the system calls to the end of write_bmp,
 * which removes the temporary and reports the first one.
 */
#include "tools/desktop/bmp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/atomic_file.hpp"

namespace tavrin::tools {

namespace {

// BMP fields are little-endian; shifting gives that order on any host, so 0x1234 is stored as 34
// 12.
void put16(std::uint8_t* at, std::uint16_t v)
{
    at[0] = static_cast<std::uint8_t>(v);
    at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// On false, errno holds the reason, which write_bmp reads straight after. A short write is no
// failure: the loop goes on with the rest.
bool write_all(int fd, const std::uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno, so one is supplied; otherwise a stale value would be
        // reported.
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

std::uint32_t bmp_image_size(std::uint32_t width, std::uint32_t height)
{
    // At 32 bits a pixel, rows need no padding: width 3 gives (96 + 31) / 32 = 3 words, 12 bytes a
    // row, and 24 bytes for height 2.
    return ((width * 32u + 31u) / 32u) * 4u * height;
}

std::array<std::uint8_t, bmp_header_size> bmp_header(std::uint32_t width, std::uint32_t height)
{
    std::uint32_t image_size = bmp_image_size(width, height);
    std::array<std::uint8_t, bmp_header_size> h{};
    h[0] = 'B';
    h[1] = 'M';
    // The size of the whole file: 54 + 24 = 78 for a 3×2 picture.
    put32(&h[2], bmp_header_size + image_size);
    put32(&h[10], bmp_header_size);
    put32(&h[14], 40);
    put32(&h[18], width);
    put32(&h[22], height);
    put16(&h[26], 1);
    put16(&h[28], 32);
    put32(&h[34], image_size);
    return h; // compression, resolutions and colour counts stay 0
}

Result<void> write_bmp(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                       std::span<const std::uint8_t> pixels)
{
    std::uint32_t image_size = bmp_image_size(width, height);
    // Checked before the temporary is opened, so a refusal touches no file, and write_all never
    // reads past the buffer.
    if (pixels.size() < image_size)
        return failf("Pixel buffer too short for {}×{} ({} bytes, {} needed)", width, height, pixels.size(),
                     image_size);
    auto header = bmp_header(width, height);
    std::filesystem::path temp = path;
    temp += ".tmp";
    // A picture of the screen may show anything: the user's alone (0600), also when an
    // earlier run left the temporary with a wider mode.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(os_error_text(errno));
    // The chain stops at the first failure, so errno belongs to that step. The mode is set before
    // any pixel is written.
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, header.data(), header.size()) &&
              write_all(fd, pixels.data(), image_size);
    int err = errno;
    // close can report a write error that came late, so it counts as a failure, but it does not
    // replace an earlier reason.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        return fail(os_error_text(err));
    }
    return {};
}

} // namespace tavrin::tools
