// One command through the real dispatcher, with the states built as start-up does
// (TAVRIN_CONFIG_DIR respected) and the work directory from --work-dir.
//
//   invoke COMMAND ['ARGS'] [--work-dir D] [--site-base URL]
//
// --site-base reads fetch_announce's file from URL instead of the maker's site.
// The first line is the answer, {"ok":VALUE} or {"err":"TEXT"}; then every emitted
// event ({"event":"agent-event","payload":PAYLOAD}) and window operation
// ({"window":{...}}) in the order they happened. Exit status 1 when the answer is an
// error. ARGS defaults to {}.
#include <cstdio>

#include "app/bind_commands.hpp"
#include "probe.hpp"
#include "probe_app.hpp"

namespace {

using namespace tavrin;
using tavrin::probe::Args;
using tavrin::probe::Registration;

Registration invoke_cmd({"invoke", "COMMAND ['ARGS'] [--work-dir D] [--site-base URL]", {}, [](const Args& a) {
    if (a.positional.empty() || a.positional.size() > 2)
        return probe::fail("usage: tavrin-probe invoke COMMAND ['ARGS'] [--work-dir D] [--site-base URL]");
    auto payload = parse_json(a.positional.size() == 2 ? a.positional[1] : "{}");
    if (!payload)
        return probe::fail("ARGS is not JSON: " + payload.error().message);
    auto out = probe::invoke_once(probe::probe_work_dir(a.opt("--work-dir")), app::build_command_table(),
                                  a.positional[0], std::move(*payload), std::chrono::minutes(10),
                                  a.opt("--site-base"));
    if (!out)
        return probe::fail("no answer within 10 minutes");
    for (const auto& line : out->lines)
        std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
    return out->answer.ok ? 0 : 1;
}});

} // namespace
