// bench_ocr [ROUNDS]: seconds to recognise a 1920×1080 screen of mixed Chinese and
// English text (screen.png, rendered once with Noto Sans CJK SC) with ocr_bmp, against
// the tesseract command-line program on the same BMP with the same languages and
// engine. The command-line run starts its engine every time, so it is compared with
// ocr_bmp's first call (which starts the process's engine); later calls reuse it.
// Target: the first call within 1.3× of the command-line run.
#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ocr.hpp"
#include "platform/screen_capture.hpp"
#include "process/capture.hpp"
#include "tools/bmp.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The PNG as a capture buffer (BGRX, bottom-up), written with write_bmp.
bool write_screen_bmp(const std::filesystem::path& out, std::int32_t& width, std::int32_t& height)
{
    PIX* read = pixRead(TAVRIN_BENCH_SCREEN);
    if (read == nullptr)
        return false;
    PIX* pix = pixConvertTo32(read);
    pixDestroy(&read);
    if (pix == nullptr)
        return false;
    width = static_cast<std::int32_t>(pixGetWidth(pix));
    height = static_cast<std::int32_t>(pixGetHeight(pix));
    tavrin::platform::PixelBuffer pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) {
            l_int32 r = 0, g = 0, b = 0;
            l_uint32 value = 0;
            pixGetPixel(pix, x, y, &value);
            extractRGBValues(value, &r, &g, &b);
            auto* p = &pixels[(static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
            p[0] = static_cast<std::uint8_t>(b);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(r);
            p[3] = 0;
        }
    pixDestroy(&pix);
    return static_cast<bool>(tavrin::tools::write_bmp(out, static_cast<std::uint32_t>(width),
                                                      static_cast<std::uint32_t>(height), pixels));
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    auto dir = std::filesystem::temp_directory_path() / ("tavrin_bench_ocr_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto bmp = dir / "screen.bmp";
    std::int32_t width = 0, height = 0;
    if (!write_screen_bmp(bmp, width, height)) {
        std::fprintf(stderr, "cannot prepare the screen from %s\n", TAVRIN_BENCH_SCREEN);
        return 1;
    }

    auto start = Clock::now();
    auto first = tavrin::platform::ocr_bmp(bmp);
    double cold = seconds_since(start);
    if (!first) {
        std::fprintf(stderr, "ocr_bmp: %s\n", first.error().message.c_str());
        return 1;
    }
    double warm = 1e9;
    for (int i = 0; i < rounds; ++i) {
        start = Clock::now();
        auto again = tavrin::platform::ocr_bmp(bmp);
        warm = std::min(warm, seconds_since(start));
        if (!again)
            return 1;
    }

    double cli = 1e9;
    for (int i = 0; i < rounds; ++i) {
        tavrin::process::Command command{"tesseract",
                                         {bmp.string(), (dir / "out").string(), "-l", "chi_sim+eng", "--oem", "1"}};
        start = Clock::now();
        auto run = tavrin::process::run(command, tavrin::process::RunOptions{.timeout = std::chrono::minutes(5)});
        double took = seconds_since(start);
        if (!run || !run->status.success()) {
            std::fprintf(stderr, "tesseract: %s\n", run ? run->err.c_str() : run.error().message.c_str());
            return 1;
        }
        cli = std::min(cli, took);
    }
    std::filesystem::remove_all(dir);

    std::printf("screen %dx%d, %zu words, %zu characters of text\n", width, height, first->words.size(),
                first->text.size());
    std::printf("ocr_bmp first call (engine start): %.3f s\n", cold);
    std::printf("ocr_bmp later calls (best of %d):  %.3f s\n", rounds, warm);
    std::printf("tesseract command (best of %d):    %.3f s\n", rounds, cli);
    std::printf("ratio first call / command: %.2f (target <= 1.30)\n", cold / cli);
    std::printf("ratio later calls / command: %.2f\n", warm / cli);
    return 0;
}
