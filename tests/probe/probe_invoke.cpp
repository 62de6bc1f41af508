// One command through the real dispatcher, with the states built as start-up does
// (TAVRIN_CONFIG_DIR respected) and the work directory from --work-dir.
//
//   invoke COMMAND ['ARGS'] [--work-dir D] [--site-base URL]
//          [--update-endpoint URL] [--update-pubkey KEYLINE] [--install-path FILE]
//
// --site-base reads fetch_announce's file from URL instead of the maker's site.
// The first line is the answer, {"ok":VALUE} or {"err":"TEXT"}; then every emitted
// event ({"event":"agent-event","payload":PAYLOAD}) and window operation
// ({"window":{...}}) in the order they happened. Exit status 1 when the answer is an
// error. ARGS defaults to {}.
//
// The update options (probe_update_options.hpp) replace the build's updater settings.
#include <cstdio>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/bind_commands.hpp"
#include "probe.hpp"
#include "probe_app.hpp"
#include "probe_update_options.hpp"

namespace {

using namespace tavrin;
using tavrin::probe::Args;
using tavrin::probe::Registration;

const std::string usage =
    std::string("COMMAND ['ARGS'] [--work-dir D] [--site-base URL] ") + probe::update_options_usage;

Registration invoke_cmd({"invoke", usage, {}, [](const Args& a) {
                             if (a.positional.empty() || a.positional.size() > 2)
                                 return probe::fail("usage: tavrin-probe invoke " + usage);
                             auto payload = parse_json(a.positional.size() == 2 ? a.positional[1] : "{}");
                             if (!payload)
                                 return probe::fail("ARGS is not JSON: " + payload.error().message);
                             auto updater = probe::updater_overrides(a);
                             auto out = probe::invoke_once(probe::probe_work_dir(a.opt("--work-dir")),
                                                           app::build_command_table(), a.positional[0],
                                                           std::move(*payload), std::chrono::minutes(10),
                                                           [&](app::AppContext& context) {
        if (updater)
            context.updater = updater;
        if (auto site = a.opt("--site-base"))
            context.announce_site_base = *site;
                             });
                             if (!out)
                                 return probe::fail("no answer within 10 minutes");
                             for (const auto& line : out->lines)
                                 std::fprintf(stdout, "%s\n", line.c_str());
                             std::fflush(stdout);
                             return out->answer.ok ? 0 : 1;
                         }});

} // namespace
