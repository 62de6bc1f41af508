// The strict reader on a wide object: one reply of 100,000 keys (about 2 MB), read,
// key-sorted and written, then the same object with its last key repeating the first.
// Each step used to search the object linearly per key; the times printed here should
// stay in the tens of milliseconds.
//
// Usage: bench_json [KEYS]   (default 100000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "base/json.hpp"

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start)
{
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

std::string wide_object(std::size_t keys, bool repeat_first)
{
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i) {
        // Descending names, so sorting has the whole object to reorder.
        std::size_t name = repeat_first && i + 1 == keys ? keys - 1 : keys - 1 - i;
        text += fmt::format("{}\"key_{:07}\":{{\"n\":{},\"s\":\"v{}\"}}", i ? "," : "", name, i, i);
    }
    return text + "}";
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t keys = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
    if (keys < 2)
        keys = 2;
    std::string text = wide_object(keys, false);
    std::string repeated = wide_object(keys, true);

    auto start = Steady::now();
    auto parsed = tavrin::parse_json(text);
    double parse_ms = ms_since(start);
    if (!parsed) {
        std::fprintf(stderr, "parse failed: %s\n", parsed.error().message.c_str());
        return 1;
    }

    start = Steady::now();
    tavrin::Json sorted = tavrin::sorted_keys(*parsed);
    double sort_ms = ms_since(start);

    start = Steady::now();
    std::string written = tavrin::dump_json(sorted);
    double dump_ms = ms_since(start);

    start = Steady::now();
    auto refused = tavrin::parse_json(repeated);
    double refuse_ms = ms_since(start);
    if (refused) {
        std::fprintf(stderr, "the repeated key was not refused\n");
        return 1;
    }

    std::printf("keys %zu, text %.1f MB\n", keys, static_cast<double>(text.size()) / 1e6);
    std::printf("parse        %8.1f ms\n", parse_ms);
    std::printf("sorted_keys  %8.1f ms\n", sort_ms);
    std::printf("dump         %8.1f ms (%zu bytes)\n", dump_ms, written.size());
    std::printf("refuse dup   %8.1f ms (%s)\n", refuse_ms, refused.error().message.c_str());
    return 0;
}
