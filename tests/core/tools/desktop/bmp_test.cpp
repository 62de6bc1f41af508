// BMP files: the header we write, the pixels' row order as an image viewer reads it,
// and the reader that text recognition uses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "base/atomic_file.hpp"
#include "platform/bmp_image.hpp"
#include "platform/screen_capture.hpp"
#include "testing/temp_dir.hpp"
#include "tools/desktop/bmp.hpp"

namespace tavrin::tools {
namespace {

// Builds the value from the highest byte down, so the byte at `at` ends up lowest: 36 00 00 00
// (hex) gives 54. The cast to unsigned char matters where char is signed, since a byte such as
// 0x80 would otherwise widen to 0xFFFFFF80 and spoil the upper bits.
std::uint32_t le32(const std::string& b, size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
    return v;
}

std::string slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BmpHeader, SizesFollowTheDimensions)
{
    struct Case {
        std::uint32_t width, height, image, file;
    };
    // Each pixel takes 4 bytes, so rows need no padding and the image size is width × height × 4.
    // For 3×2 that is 24 bytes, and the 54 header bytes make the file 78. An empty 0×0 image still
    // counts its header.
    for (auto c : {Case{1920, 1080, 8'294'400, 8'294'454}, Case{1, 1, 4, 58}, Case{3, 2, 24, 78}, Case{0, 0, 0, 54}}) {
        EXPECT_EQ(bmp_image_size(c.width, c.height), c.image) << c.width << "x" << c.height;
        auto h = bmp_header(c.width, c.height);
        std::string b(h.begin(), h.end());
        // The whole file's size is stored at offset 2 and the pixel data's alone at offset 34, so
        // the two always differ by 54.
        EXPECT_EQ(le32(b, 2), c.file) << c.width << "x" << c.height;
        EXPECT_EQ(le32(b, 34), c.image) << c.width << "x" << c.height;
    }
}

TEST(BmpHeader, EveryFieldOfA1920By1080Screen)
{
    auto h = bmp_header(1920, 1080);
    std::string b(h.begin(), h.end());
    ASSERT_EQ(b.size(), 54u);
    EXPECT_EQ(b.substr(0, 2), "BM");
    struct Field {
        size_t at;
        size_t size;
        std::uint32_t value;
    };
    // Offset 10 says where the pixels start and offset 14 gives the size of the second header part
    // (14 + 40 = 54). The height at offset 22 is positive, which in a BMP means that rows are
    // stored bottom-up.
    for (auto f : {Field{2, 4, 8'294'454}, Field{6, 4, 0}, Field{10, 4, 54}, Field{14, 4, 40}, Field{18, 4, 1920},
                   Field{22, 4, 1080}, Field{26, 2, 1}, Field{28, 2, 32}, Field{30, 4, 0}, Field{34, 4, 8'294'400},
                   Field{38, 4, 0}, Field{42, 4, 0}, Field{46, 4, 0}, Field{50, 4, 0}}) {
        // A two-byte field is read as four bytes and its neighbour masked off: at offset 26 the
        // read gives 0x00200001, the 1 plane with the 32 bits per pixel above it, and the mask
        // leaves 1.
        std::uint32_t got = f.size == 2 ? (le32(b + "\0\0", f.at) & 0xFFFF) : le32(b, f.at);
        EXPECT_EQ(got, f.value) << "offset " << f.at;
    }
}

// A capture buffer (bottom-up rows) of a black screen with a white 2×2 block in its
// top-left corner.
platform::PixelBuffer screen_with_white_corner(std::uint32_t width, std::uint32_t height)
{
    platform::PixelBuffer pixels(width * height * 4, 0);
    // Row 0 of the screen is the last one stored: at 8×6 it is stored row 5, so its first pixel
    // starts at byte (5 × 8 + 0) × 4 = 160. Only three bytes are set and the fourth stays 0. Width
    // and height must be at least 2, or the index leaves the buffer.
    for (std::uint32_t top_row = 0; top_row < 2; ++top_row)
        for (std::uint32_t x = 0; x < 2; ++x)
            std::fill_n(&pixels[((height - 1 - top_row) * width + x) * 4], 3, 0xFF);
    return pixels;
}

TEST(WriteBmp, TheTopLeftBlockIsWhereAViewerLooksForIt)
{
    testing::TempDir dir;
    auto path = dir.path() / "shot.bmp";
    ASSERT_TRUE(write_bmp(path, 8, 6, screen_with_white_corner(8, 6)));
    auto file = slurp(path);
    ASSERT_EQ(file.size(), 54u + 8 * 6 * 4);
    // Bottom-up: the file's last row is the screen's top row.
    auto at = [&](size_t stored_row, size_t x) {
        // Looks at the first of the pixel's four bytes only, which is enough where pixels are
        // either black or white. The 54 skips the header.
        return static_cast<unsigned char>(file[54 + (stored_row * 8 + x) * 4]);
    };
    // Stored rows 5 and 4 are the screen's rows 0 and 1. The two black points are the opposite end
    // of the file and the pixel just right of the block, so a flipped or shifted picture fails
    // here.
    EXPECT_EQ(at(5, 0), 0xFF);
    EXPECT_EQ(at(4, 1), 0xFF);
    EXPECT_EQ(at(0, 0), 0x00);
    EXPECT_EQ(at(5, 2), 0x00);
    // Read as a viewer reads it: the block is at the top left.
    auto image = platform::decode_bmp(file);
    ASSERT_TRUE(image) << image.error().message;
    // The decoded image is top-down with three bytes per pixel, so y counts from the top here,
    // unlike the stored row above.
    auto rgb = [&](int x, int y) { return image->rgb[(static_cast<size_t>(y) * 8 + static_cast<size_t>(x)) * 3]; };
    EXPECT_EQ(rgb(0, 0), 0xFF);
    EXPECT_EQ(rgb(1, 1), 0xFF);
    EXPECT_EQ(rgb(0, 5), 0x00);
    EXPECT_EQ(rgb(2, 0), 0x00);
}

TEST(WriteBmp, ReplacesAFileWholeAndFailsWithoutLeavingOne)
{
    testing::TempDir dir;
    auto path = dir.write("shot.bmp", std::string(500, 'x'));
    // The old file's 500 bytes are longer than the new 62 (54 + 2 × 1 × 4), so anything left over
    // from it would show in the size.
    ASSERT_TRUE(write_bmp(path, 2, 1, platform::PixelBuffer(8, 7)));
    EXPECT_EQ(std::filesystem::file_size(path), 62u);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "shot.bmp.tmp"));

    // The folder "no" does not exist, and the system's own text for that is what the caller gets.
    auto missing = write_bmp(dir.path() / "no" / "shot.bmp", 2, 1, platform::PixelBuffer(8, 7));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, os_error_text(ENOENT));

    // One byte short of 2 × 2 × 4 = 16. The refusal must leave nothing under the target name.
    auto short_buffer = write_bmp(dir.path() / "short.bmp", 2, 2, platform::PixelBuffer(15, 0));
    ASSERT_FALSE(short_buffer);
    EXPECT_EQ(short_buffer.error().message, "Pixel buffer too short for 2×2 (15 bytes, 16 needed)");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "short.bmp"));

    // A link planted where the temporary file goes is not written through.
    auto outside = dir.write("outside.txt", "keep");
    std::filesystem::create_symlink(outside, dir.path() / "linked.bmp.tmp");
    ASSERT_FALSE(write_bmp(dir.path() / "linked.bmp", 2, 1, platform::PixelBuffer(8, 7)));
    EXPECT_EQ(testing::read_text(outside), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "linked.bmp"));
}

// A picture of the screen is the user's alone, whatever the umask and whatever a
// temporary left by an earlier run allowed.
TEST(WriteBmp, ThePictureIsTheUsersAlone)
{
    testing::TempDir dir;
    // With the mask at 0 no permission bits are taken away, so the 0600 expected below can only
    // come from write_bmp itself.
    const mode_t old_mask = ::umask(0);
    auto fresh = dir.path() / "fresh.bmp";
    auto fresh_written = write_bmp(fresh, 2, 1, platform::PixelBuffer(8, 7));
    // The leftover temporary is created with mode 0666, open to everyone, and the finished picture
    // must not inherit that.
    auto stale = dir.path() / "stale.bmp";
    ::close(::open((dir.path() / "stale.bmp.tmp").c_str(), O_WRONLY | O_CREAT, 0666));
    auto stale_written = write_bmp(stale, 2, 1, platform::PixelBuffer(8, 7));
    ::umask(old_mask);
    // The results are checked only now because a failing ASSERT returns from the test at once, and
    // the mask, which belongs to the whole process, has to be restored first.
    ASSERT_TRUE(fresh_written) << fresh_written.error().message;
    ASSERT_TRUE(stale_written) << stale_written.error().message;
    EXPECT_EQ(testing::mode_of(fresh) & 0777, 0600u);
    EXPECT_EQ(testing::mode_of(stale) & 0777, 0600u);
}

// A BMP as other programs write it: 24 bits with row padding, or top-down rows.
std::string foreign_bmp(std::int32_t width, std::int32_t height, int bits, const std::vector<std::uint8_t>& rows)
{
    // Appends the lowest byte first, the order of a BMP's header fields: 54 in four bytes becomes
    // 36 00 00 00 (hex).
    auto put = [](std::string& b, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b += static_cast<char>(v >> (8 * i));
    };
    std::string b = "BM";
    // The sizes come from the bytes passed in and not from width and height, so a caller can build
    // a file that claims more pixels than it holds.
    put(b, static_cast<std::uint32_t>(54 + rows.size()), 4);
    put(b, 0, 4);
    put(b, 54, 4);
    put(b, 40, 4);
    put(b, static_cast<std::uint32_t>(width), 4);
    // A negative height keeps its bit pattern: -2 is stored as 0xFFFFFFFE, which a reader takes as
    // two rows, top one first.
    put(b, static_cast<std::uint32_t>(height), 4);
    put(b, 1, 2);
    put(b, static_cast<std::uint32_t>(bits), 2);
    put(b, 0, 4);
    put(b, static_cast<std::uint32_t>(rows.size()), 4);
    put(b, 0, 16);
    b.append(rows.begin(), rows.end());
    return b;
}

TEST(DecodeBmp, ReadsBothRowOrdersAndPaddedRows)
{
    // 3×2 at 24 bits: rows of 9 bytes padded to 12. Stored bottom-up: the red pixel
    // (B,G,R = 0,0,255) is the top-left one.
    std::vector<std::uint8_t> bottom_up = {1, 1, 1,   2, 2, 2, 3, 3, 3, 0, 0, 0,  // bottom row
                                           0, 0, 255, 4, 4, 4, 5, 5, 5, 0, 0, 0}; // top row
    auto a = platform::decode_bmp(foreign_bmp(3, 2, 24, bottom_up));
    ASSERT_TRUE(a) << a.error().message;
    // The rows come out top first, each pixel turned from B,G,R to R,G,B, and the three padding
    // bytes at the end of each row are gone.
    EXPECT_EQ(a->rgb, (std::vector<std::uint8_t>{255, 0, 0, 4, 4, 4, 5, 5, 5, 1, 1, 1, 2, 2, 2, 3, 3, 3}));

    // 1×2 at 32 bits, top-down (negative height).
    std::vector<std::uint8_t> top_down = {0, 0, 255, 0, 255, 0, 0, 0};
    auto b = platform::decode_bmp(foreign_bmp(1, -2, 32, top_down));
    ASSERT_TRUE(b) << b.error().message;
    // The sign only tells the row order, so the decoded height is 2.
    EXPECT_EQ(b->height, 2);
    EXPECT_EQ(b->rgb, (std::vector<std::uint8_t>{255, 0, 0, 0, 0, 255}));
}

TEST(DecodeBmp, RefusesWhatItCannotRead)
{
    std::vector<std::uint8_t> one_pixel = {0, 0, 0, 0};
    // Starts from a well-formed 1×1 file and changes a single byte, so each refusal has one cause.
    // Header fields are stored lowest byte first, which lets one byte set a small value: 8 at
    // offset 28 turns 32 bits into 8.
    auto with = [&](size_t at, char value) {
        auto b = foreign_bmp(1, 1, 32, one_pixel);
        b[at] = value;
        return b;
    };
    struct Case {
        std::string bytes;
        const char* message;
    };
    // The 2×2 case needs 54 + 16 = 70 bytes and has 54 + 4 = 58. The 100000×100000 case has the
    // same four pixel bytes but must be refused for its size, not as truncated.
    std::vector<Case> cases = {
        {"BM", "the file is too short for a BMP header"},
        {with(0, 'P'), "not a BMP file (no \"BM\" signature)"},
        {with(28, 8), "8 bits per pixel (24 or 32 supported)"},
        {with(30, 1), "compression 1 (only uncompressed images are read)"},
        {with(18, 0), "size 0×1"},
        {with(26, 2), "2 colour planes (1 expected)"},
        {foreign_bmp(2, 2, 32, one_pixel), "pixel data truncated (58 bytes, 70 needed)"},
        {foreign_bmp(100000, 100000, 32, one_pixel), "image too large (100000×100000)"},
    };
    for (const auto& c : cases) {
        auto r = platform::decode_bmp(c.bytes);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message, c.message);
    }
}

} // namespace
} // namespace tavrin::tools
