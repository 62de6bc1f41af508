// Bridge round trips through the real web view: the page invokes through
// window.__TAVRIN_BRIDGE__, the shell dispatches, the answer comes back to the page.
//   sequential: 1,000 invokes of a no-op sync command, one after the other (target < 1 s)
//   parallel:   10 invokes at once of an async command that takes 200 ms (target < 300 ms)
// Times are measured in the page (performance.now). Runs on DISPLAY, e.g. under
//   xvfb-run -a build/default/bench/bridge_roundtrip/bench_bridge_roundtrip
// Exit code 1 when a target is missed.

#include <cstdio>

#include <fmt/format.h>

#include "app/dispatch/command_table.hpp"
#include "base/log.hpp"
#include "runtime/pool.hpp"
#include "shell_host.hpp"

namespace {

using namespace tavrin;
using namespace std::chrono_literals;

std::shared_ptr<const app::CommandTable> bench_table()
{
    auto table = std::make_shared<app::CommandTable>();
    // frontend_log is sync (runs on the UI thread), check_update async (on the pool).
    table->bind("frontend_log", [](app::AppContext&, const app::ArgValues&) -> Result<Json> { return Json(nullptr); });
    table->bind("check_update", [](app::AppContext&, const app::ArgValues&) -> Result<Json> {
        runtime::sleep_for(200ms);
        return Json(true);
    });
    return table;
}

constexpr std::string_view sequential = R"(
    const b = window.__TAVRIN_BRIDGE__;
    const args = {level: 'info', message: 'bench'};
    await b.invoke('frontend_log', args); // warm
    const start = performance.now();
    for (let i = 0; i < 1000; ++i) await b.invoke('frontend_log', args);
    return performance.now() - start;)";

constexpr std::string_view parallel = R"(
    const b = window.__TAVRIN_BRIDGE__;
    const start = performance.now();
    await Promise.all(Array.from({length: 10}, () => b.invoke('check_update', {})));
    return performance.now() - start;)";

} // namespace

int main()
{
    log::init({.output = log::Output::stderr_stream});
    auto host = testing::shell::ShellHost::start({bench_table()});
    if (!host) {
        std::fprintf(stderr, "bench_bridge_roundtrip: %s\n", host.error().message.c_str());
        return 2;
    }
    if (auto ready = (*host)->wait_for_app(); !ready) {
        std::fprintf(stderr, "bench_bridge_roundtrip: %s\n", ready.error().message.c_str());
        return 2;
    }
    bool missed = false;
    struct Run {
        const char* name;
        std::string_view body;
        double target_ms;
    } runs[] = {{"1000 sequential no-op invokes", sequential, 1000}, {"10 parallel 200 ms invokes", parallel, 300}};
    for (const auto& r : runs) {
        auto ms = testing::shell::run_js((*host)->view(), r.body, 60s);
        if (!ms || !ms->is_number()) {
            std::fprintf(stderr, "bench_bridge_roundtrip: %s failed: %s\n", r.name,
                         ms ? dump_json(*ms).c_str() : ms.error().message.c_str());
            return 2;
        }
        const double t = ms->get<double>();
        missed = missed || t >= r.target_ms;
        std::printf("%-32s %8.1f ms  (target < %.0f ms)%s\n", r.name, t, r.target_ms,
                    t >= r.target_ms ? "  MISSED" : "");
    }
    return missed ? 1 : 0;
}
