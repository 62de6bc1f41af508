// One command through the real dispatcher, with the states built as start-up does
// (TAVRIN_CONFIG_DIR respected) and the work directory from --work-dir.
//
//   invoke COMMAND ['ARGS'] [--work-dir D]
//          [--update-endpoint URL] [--update-pubkey KEYLINE] [--install-path FILE]
//
// The first line is the answer, {"ok":VALUE} or {"err":"TEXT"}; then every emitted
// event ({"event":"agent-event","payload":PAYLOAD}) and window operation
// ({"window":{...}}) in the order they happened. Exit status 1 when the answer is an
// error. ARGS defaults to {}.
//
// The update options replace the build's updater settings (manifest URL, public key
// line, the executable an install replaces) for this invoke only.
#include <cstdio>

#include "app/app_context.hpp"
#include "app/bind_commands.hpp"
#include "probe.hpp"
#include "probe_app.hpp"
#include "update/updater.hpp"

namespace {

using namespace tavrin;
using tavrin::probe::Args;
using tavrin::probe::Registration;

constexpr const char* usage =
    "COMMAND ['ARGS'] [--work-dir D] [--update-endpoint URL] [--update-pubkey KEYLINE] [--install-path FILE]";

// The build's updater settings with the options given; none when no option is given.
std::shared_ptr<const update::UpdaterSettings> updater_overrides(const Args& a)
{
    auto endpoint = a.opt("--update-endpoint");
    auto pubkey = a.opt("--update-pubkey");
    auto install_path = a.opt("--install-path");
    if (!endpoint && !pubkey && !install_path)
        return nullptr;
    auto settings = std::make_shared<update::UpdaterSettings>(update::build_updater_settings());
    if (endpoint)
        settings->endpoint = *endpoint;
    if (pubkey)
        settings->pubkey = *pubkey;
    if (install_path)
        settings->install_path = std::filesystem::path(*install_path);
    return settings;
}

Registration invoke_cmd({"invoke", usage, {}, [](const Args& a) {
    if (a.positional.empty() || a.positional.size() > 2)
        return probe::fail(std::string("usage: tavrin-probe invoke ") + usage);
    auto payload = parse_json(a.positional.size() == 2 ? a.positional[1] : "{}");
    if (!payload)
        return probe::fail("ARGS is not JSON: " + payload.error().message);
    auto updater = updater_overrides(a);
    auto out = probe::invoke_once(probe::probe_work_dir(a.opt("--work-dir")), app::build_command_table(),
                                  a.positional[0], std::move(*payload), std::chrono::minutes(10),
                                  [&](app::AppContext& context) {
                                      if (updater)
                                          context.updater = updater;
                                  });
    if (!out)
        return probe::fail("no answer within 10 minutes");
    for (const auto& line : out->lines)
        std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
    return out->answer.ok ? 0 : 1;
}});

} // namespace
