// Screen capture on the X test server, against the X peer's window at a known place, and
// the screenshot tool through the probe with text recognition of a window's words.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "platform/screen_capture.hpp"
#include "process/capture.hpp"
#include "testing/temp_dir.hpp"
#include "x_harness.hpp"

namespace tavrin::platform {
namespace {

using namespace std::chrono_literals;
using testing::x11::XPeer;

struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};

// The pixel at root point (x, y) of a bottom-up capture of the whole screen.
Bgr at(const PixelBuffer& pixels, ScreenSize size, int x, int y)
{
    size_t i =
        (static_cast<size_t>(size.height - 1 - y) * static_cast<size_t>(size.width) + static_cast<size_t>(x)) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2]};
}

// Captures until `painted` holds for the screen (the peer paints on its first expose, a
// little after it is ready); the last capture.
PixelBuffer capture_until(ScreenSize size, const std::function<bool(const PixelBuffer&)>& painted)
{
    PixelBuffer pixels;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        auto shot = capture_screen(size.width, size.height);
        EXPECT_TRUE(shot) << shot.error().message;
        if (!shot)
            return {};
        pixels = std::move(*shot);
        if (painted(pixels))
            break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return pixels;
}

class X11Capture : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto display = testing::x11::use_test_display();
        ASSERT_TRUE(display) << display.error().message;
        if (!*display)
            GTEST_SKIP() << "no X display";
    }
};

TEST_F(X11Capture, ThePeersMarksAreAtTheirPlaceTopSideUp)
{
    auto peer = XPeer::start("capture", {"--marks"});
    ASSERT_TRUE(peer) << peer.error().message;
    int wx = peer->ready()["x"].get<int>();
    int wy = peer->ready()["y"].get<int>();
    auto size = primary_screen_size();
    ASSERT_TRUE(size) << size.error().message;
    EXPECT_EQ(*size, (ScreenSize{1920, 1080}));

    const Bgr red{0, 0, 255}, blue{255, 0, 0}, white{255, 255, 255};
    auto pixels = capture_until(*size, [&](const PixelBuffer& p) { return at(p, *size, wx + 30, wy + 70) == red; });
    ASSERT_EQ(pixels.size(), 1920u * 1080u * 4u);
    EXPECT_EQ(at(pixels, *size, wx + 10, wy + 60), red); // the red block's corners
    EXPECT_EQ(at(pixels, *size, wx + 49, wy + 79), red);
    EXPECT_EQ(at(pixels, *size, wx + 30, wy + 260), blue); // below it, the blue one
    EXPECT_EQ(at(pixels, *size, wx + 9, wy + 60), white);
    EXPECT_EQ(at(pixels, *size, wx + 50, wy + 70), white);
    EXPECT_EQ(at(pixels, *size, wx + 30, wy + 81), white);
    EXPECT_EQ(pixels[3], 0); // the fourth byte carries nothing
}

// An area away from the root's corner, as the primary monitor of several is: the
// area's own pixels, top side up, and black where it leaves the screen.
TEST_F(X11Capture, AnAreaOfTheRootIsCapturedFromItsOwnCorner)
{
    auto rect = primary_screen_rect();
    ASSERT_TRUE(rect) << rect.error().message;
    EXPECT_EQ(*rect, (ScreenRect{0, 0, 1920, 1080}));
    auto peer = XPeer::start("area", {"--marks"});
    ASSERT_TRUE(peer) << peer.error().message;
    int wx = peer->ready()["x"].get<int>();
    int wy = peer->ready()["y"].get<int>();
    const Bgr red{0, 0, 255}, blue{255, 0, 0}, white{255, 255, 255}, black{0, 0, 0};
    // First wait until the peer has painted.
    capture_until({1920, 1080}, [&](const PixelBuffer& p) { return at(p, {1920, 1080}, wx + 30, wy + 70) == red; });

    const ScreenSize size{60, 300};
    auto area = capture_screen(ScreenRect{wx, wy, size.width, size.height});
    ASSERT_TRUE(area) << area.error().message;
    EXPECT_EQ(at(*area, size, 10, 60), red);
    EXPECT_EQ(at(*area, size, 49, 79), red);
    EXPECT_EQ(at(*area, size, 30, 260), blue);
    EXPECT_EQ(at(*area, size, 9, 60), white);

    // Hanging over the right and bottom edges: what lies off the screen is black.
    const ScreenSize corner{40, 30};
    auto over = capture_screen(ScreenRect{1900, 1070, corner.width, corner.height});
    ASSERT_TRUE(over) << over.error().message;
    EXPECT_EQ(at(*over, corner, 25, 5), black);
    EXPECT_EQ(at(*over, corner, 5, 15), black);
}

TEST_F(X11Capture, SizesBeyondTheScreenOrTheBufferRange)
{
    auto bigger = capture_screen(1921, 1081); // beyond the screen stays black
    ASSERT_TRUE(bigger) << bigger.error().message;
    EXPECT_EQ(at(*bigger, {1921, 1081}, 1920, 1080), (Bgr{0, 0, 0}));

    auto huge = capture_screen(40000, 20000);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message, "Screen too large to capture (40000×20000)");
    auto none = capture_screen(0, 10);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "CreateCompatibleBitmap failed");
}

TEST_F(X11Capture, ProbeScreenshotListsAWordOfTheWindowInsideIt)
{
    auto peer = XPeer::start("words", {"--image", std::string(TAVRIN_DESKTOP_FIXTURES) + "/ocr_words.bmp"});
    ASSERT_TRUE(peer) << peer.error().message;
    int wx = peer->ready()["x"].get<int>();
    int wy = peer->ready()["y"].get<int>();
    int ww = peer->ready()["width"].get<int>();
    int wh = peer->ready()["height"].get<int>();
    // The fixture's 确 has ink at its pixel (25, 40), shown 50 rows lower in the window.
    ScreenSize screen{1920, 1080};
    auto shown = capture_until(screen, [&](const PixelBuffer& p) { return at(p, screen, wx + 25, wy + 90).r < 128; });
    ASSERT_LT(at(shown, screen, wx + 25, wy + 90).r, 128) << "the peer did not show its image";
    testing::TempDir work;
    auto run = process::run(process::Command{TAVRIN_PROBE,
                                             {"tool", "desktop_screenshot", R"({"ocr":true})", "--work-dir",
                                              work.path().string()}},
                            process::RunOptions{.timeout = 120s});
    ASSERT_TRUE(run) << run.error().message;
    ASSERT_TRUE(run->status.success()) << run->err;
    auto line = parse_json(run->out.substr(0, run->out.find('\n')));
    ASSERT_TRUE(line) << run->out;
    ASSERT_EQ((*line)["success"], true);
    std::string output = (*line)["output"];

    // The file named in the text, in the work directory.
    std::string saved = "Screenshot saved: ";
    ASSERT_TRUE(output.starts_with(saved)) << output;
    std::filesystem::path file = output.substr(saved.size(), output.find('\n') - saved.size());
    EXPECT_EQ(file.parent_path(), work.path());
    EXPECT_TRUE(file.filename().string().starts_with("tavrin_desktop_")) << file;
    EXPECT_EQ(std::filesystem::file_size(file), 54u + 1920u * 1080u * 4u);
    EXPECT_NE(output.find("\nDimensions: 1920×1080\nSize: 8294454 bytes\n\n--- OCR Text ---\n"), std::string::npos)
        << output;

    for (const char* word : {"确定", "Settings"}) {
        auto at = output.find(fmt::format("\n\"{}\" bbox=(", word));
        ASSERT_NE(at, std::string::npos) << word << " not listed in:\n" << output;
        unsigned x = 0, y = 0, w = 0, h = 0;
        std::string rest = output.substr(output.find("bbox=(", at));
        ASSERT_EQ(std::sscanf(rest.c_str(), "bbox=(%u,%u,%u,%u)", &x, &y, &w, &h), 4) << rest;
        EXPECT_GE(static_cast<int>(x), wx) << word;
        EXPECT_GE(static_cast<int>(y), wy) << word;
        EXPECT_LE(static_cast<int>(x + w), wx + ww) << word;
        EXPECT_LE(static_cast<int>(y + h), wy + wh) << word;
    }
}

} // namespace
} // namespace tavrin::platform
