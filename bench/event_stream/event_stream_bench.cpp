// bench_event_stream [ROUNDS] [TOKENS]: streamed tokens from a pool-like thread through
// the web event sink to a page listener in the real web view, two ways each round:
//   written:  the pump's text handed to the page as it is (emit_agent_event of the
//             written value, as the pump does);
//   re-read:  the same text taken as foreign text, which the sink reads and writes again
//             before it goes into the script (what every event cost before).
// Per token: processor time on the emitting thread, and wall time from the first emit
// until the page has counted the last. Goal: written at most 0.8x re-read on the
// emitting thread (median over rounds). Runs on DISPLAY, e.g. under
//   xvfb-run -a build/default/bench/event_stream/bench_event_stream

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "agent/events.hpp"
#include "app/chat/event_pump.hpp"
#include "base/log.hpp"
#include "shell/view/web_event_sink.hpp"
#include "shell_host.hpp"

namespace {

using namespace tavrin;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

double thread_cpu_seconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A model's chunks: a few characters each, Chinese and English, some with quotes.
std::vector<agent::AgentEvent> tokens(int count)
{
    static constexpr const char* pieces[] = {"好的", "，我", " the", " file", "\"src\"", "\n", "代码", " 42"};
    std::vector<agent::AgentEvent> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        out.push_back(agent::AgentEvent{agent::AgentEvent::Token{pieces[i % std::size(pieces)]}});
    return out;
}

struct Figures {
    double cpu_us = 0;  // per token, emitting thread
    double wall_us = 0; // per token, first emit until the page counted the last
};

bool run_once(testing::shell::ShellHost& host, const std::vector<agent::AgentEvent>& events, bool written, Figures& out)
{
    if (auto reset = testing::shell::run_js(host.view(), "window.__count = 0; return true;"); !reset)
        return false;
    const auto start = Steady::now();
    double cpu = 0;
    std::thread emitter([&] {
        auto& sink = *host.events;
        const double begin = thread_cpu_seconds();
        for (const auto& event : events) {
            if (written)
                app::emit_agent_event(sink, event);
            else
                sink.emit_agent_event(dump_json(agent::serialize_agent_event(event)));
        }
        cpu = thread_cpu_seconds() - begin;
    });
    const auto total = static_cast<double>(events.size());
    bool arrived = testing::shell::run_until(
        [&] {
        auto got = testing::shell::run_js(host.view(), "return window.__count;");
        return got && got->is_number() && got->get<double>() >= total;
        },
        300s);
    emitter.join();
    if (!arrived)
        return false;
    out.cpu_us = cpu / total * 1e6;
    out.wall_us = std::chrono::duration<double, std::micro>(Steady::now() - start).count() / total;
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20000;
    log::init({.output = log::Output::stderr_stream});
    auto host = testing::shell::ShellHost::start({});
    if (!host) {
        std::fprintf(stderr, "bench_event_stream: %s\n", host.error().message.c_str());
        return 2;
    }
    if (auto ready = (*host)->wait_for_app(); !ready) {
        std::fprintf(stderr, "bench_event_stream: %s\n", ready.error().message.c_str());
        return 2;
    }
    // A listener beside the application's own, which counts.
    if (auto listening = testing::shell::run_js((*host)->view(), R"(
            window.__count = 0;
            await window.__TAVRIN_BRIDGE__.listen('agent-event', () => { window.__count += 1; });
            return true;)");
        !listening) {
        std::fprintf(stderr, "bench_event_stream: %s\n", listening.error().message.c_str());
        return 2;
    }
    const auto events = tokens(count);
    std::vector<double> written_cpu, reread_cpu, written_wall, reread_wall, ratios;
    for (int r = 0; r < rounds; ++r) {
        Figures w, o;
        // The two take turns going first, so neither always meets a page still busy.
        const bool written_first = r % 2 == 0;
        if (!run_once(**host, events, written_first, written_first ? w : o) ||
            !run_once(**host, events, !written_first, written_first ? o : w)) {
            std::fprintf(stderr, "bench_event_stream: the page did not get every token\n");
            return 2;
        }
        written_cpu.push_back(w.cpu_us);
        reread_cpu.push_back(o.cpu_us);
        written_wall.push_back(w.wall_us);
        reread_wall.push_back(o.wall_us);
        ratios.push_back(w.cpu_us / o.cpu_us);
        std::printf("round %d: written %.2f us cpu %.1f us wall | re-read %.2f us cpu %.1f us wall\n", r + 1, w.cpu_us,
                    w.wall_us, o.cpu_us, o.wall_us);
        std::fflush(stdout);
    }
    std::printf("%d tokens a round, per token (median of %d):\n", count, rounds);
    std::printf("  written (handed on as it is): %6.2f us on the emitting thread, %6.1f us until the page has it\n",
                median(written_cpu), median(written_wall));
    std::printf("  re-read (reference, as before): %6.2f us on the emitting thread, %6.1f us until the page has it\n",
                median(reread_cpu), median(reread_wall));
    const double ratio = median(ratios);
    const bool met = ratio <= 0.8;
    std::printf("goal event_token_cpu_vs_reread: %.2f (target 0.80) %s\n", ratio, met ? "met" : "not met");
    return met ? 0 : 1;
}
