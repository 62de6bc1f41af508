// bench_ocr [ROUNDS] [THREADS]: seconds to recognise a 1920×1080 screen of mixed Chinese
// and English text (screen.png, rendered once with Noto Sans CJK SC) with ocr_bmp,
// against the tesseract command-line program on the same BMP with the same languages
// and engine. The command-line run starts its engine every time, so it is compared with
// a first call of a new recognizer (which starts its engine); later calls reuse it.
// Both run under the same OpenMP settings: one thread limit (OMP_THREAD_LIMIT, default
// the number of processors; the bench starts itself again to apply it to its own
// process) and dynamic teams, which the program always asks for.
// Goal: the first call within 1.3× of the command-line run (median over rounds).
#include <leptonica/allheaders.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/ocr.hpp"
#include "platform/screen_capture.hpp"
#include "process/capture.hpp"
#include "tools/desktop/bmp.hpp"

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
            auto* p =
                &pixels[(static_cast<size_t>(height - 1 - y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                        4];
            p[0] = static_cast<std::uint8_t>(b);
            p[1] = static_cast<std::uint8_t>(g);
            p[2] = static_cast<std::uint8_t>(r);
            p[3] = 0;
        }
    pixDestroy(&pix);
    return static_cast<bool>(
        tavrin::tools::write_bmp(out, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), pixels));
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // OpenMP reads its limit when the library loads, so this process takes it from its
    // own start; the command-line program inherits the same.
    if (std::getenv("OMP_THREAD_LIMIT") == nullptr) {
        const unsigned threads = argc > 2 ? static_cast<unsigned>(std::max(1, std::atoi(argv[2])))
                                          : std::max(1u, std::thread::hardware_concurrency());
        ::setenv("OMP_THREAD_LIMIT", std::to_string(threads).c_str(), 1);
        ::setenv("OMP_DYNAMIC", "true", 1);
        ::execv("/proc/self/exe", argv);
        std::fprintf(stderr, "cannot start the bench again with the thread limit\n");
        return 1;
    }
    const std::string limit = std::getenv("OMP_THREAD_LIMIT");
    auto dir = std::filesystem::temp_directory_path() / ("tavrin_bench_ocr_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto bmp = dir / "screen.bmp";
    std::int32_t width = 0, height = 0;
    if (!write_screen_bmp(bmp, width, height)) {
        std::fprintf(stderr, "cannot prepare the screen from %s\n", TAVRIN_BENCH_SCREEN);
        return 1;
    }

    std::vector<double> colds, warms, clis, ratios;
    std::size_t words = 0, characters = 0;
    for (int i = 0; i < rounds; ++i) {
        tavrin::platform::TextRecognizer recognizer;
        auto start = Clock::now();
        auto first = recognizer.recognize_bmp(bmp);
        const double cold = seconds_since(start);
        if (!first) {
            std::fprintf(stderr, "ocr_bmp: %s\n", first.error().message.c_str());
            return 1;
        }
        words = first->words.size();
        characters = first->text.size();
        start = Clock::now();
        auto again = recognizer.recognize_bmp(bmp);
        const double warm = seconds_since(start);
        if (!again)
            return 1;

        tavrin::process::Command command{"tesseract",
                                         {bmp.string(), (dir / "out").string(), "-l", "chi_sim+eng", "--oem", "1"}};
        command.env = {{"OMP_THREAD_LIMIT", limit}, {"OMP_DYNAMIC", "true"}};
        start = Clock::now();
        auto run = tavrin::process::run(command, tavrin::process::RunOptions{.timeout = std::chrono::minutes(5)});
        const double cli = seconds_since(start);
        if (!run || !run->status.success()) {
            std::fprintf(stderr, "tesseract: %s\n", run ? run->err.c_str() : run.error().message.c_str());
            return 1;
        }
        colds.push_back(cold);
        warms.push_back(warm);
        clis.push_back(cli);
        ratios.push_back(cold / cli);
        std::printf("round %d: first call %.3f s, later call %.3f s, command %.3f s (%.2fx)\n", i + 1, cold, warm, cli,
                    cold / cli);
        std::fflush(stdout);
    }
    std::filesystem::remove_all(dir);

    std::printf("screen %dx%d, %zu words, %zu characters of text; thread limit %s, dynamic teams\n", width, height,
                words, characters, limit.c_str());
    std::printf("ocr_bmp first call (engine start, median of %d): %.3f s\n", rounds, median(colds));
    std::printf("ocr_bmp later calls (median of %d):             %.3f s\n", rounds, median(warms));
    std::printf("tesseract command (reference, median of %d):    %.3f s\n", rounds, median(clis));
    std::printf("ratio first call / command: %.2f (target <= 1.30)\n", median(ratios));
    std::printf("ratio later calls / command: %.2f\n", median(warms) / median(clis));
    const double ratio = median(ratios);
    std::printf("goal ocr_first_call_vs_command: %.2f (target 1.30) %s\n", ratio, ratio <= 1.3 ? "met" : "not met");
    return 0;
}
