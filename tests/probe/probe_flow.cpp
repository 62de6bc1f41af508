// A flow of invokes, event waits and answers in one process with one set of states
// (see flow_runner.hpp for the directives).
//
//   flow FILE [--work-dir D] [update options, see probe_update_options.hpp]
//
// Lines: the answers {"invoke":NAME,"ok"|"err":...}, every emitted event
// {"event":"agent-event","payload":PAYLOAD} and window operation {"window":{...}} as they
// happen; a failure ends with {"err":TEXT} and exit status 1.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include "app/dispatch/app_context.hpp"
#include "app/dispatch/bind_commands.hpp"
#include "flow_runner.hpp"
#include "probe.hpp"
#include "probe_update_options.hpp"
#include "process/lifetime.hpp"

namespace {

using namespace tavrin;
using tavrin::probe::Args;
using tavrin::probe::Registration;

// Lines come from the flow's thread and the pool's; one line is one write.
void print_line(const std::string& line)
{
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::string out = line + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
}

const std::string usage = std::string("FILE [--work-dir D] ") + probe::update_options_usage;

Registration flow_cmd({"flow", usage, {}, [](const Args& a) {
                           if (a.positional.size() != 1)
                               return probe::fail("usage: tavrin-probe flow " + usage);
                           return probe::run_flow_command(a.positional[0], a);
                       }});

} // namespace

int tavrin::probe::run_flow_command(const std::string& path, const Args& a)
{
    std::ifstream file(path);
    if (!file)
        return probe::fail("cannot read " + path);
    probe::ProbeApp app(probe::probe_work_dir(a.opt("--work-dir")), app::build_command_table(), print_line);
    if (auto updater = probe::updater_overrides(a))
        app.context->updater = updater;
    auto result = probe::run_flow(file, app, print_line);
    if (result.unanswered > 0) {
        // Commands still run on the pool: their generation is stopped and every process
        // they started ended, then the probe leaves without tearing down what they use
        // (the exit handlers that would end those processes are skipped).
        app.context->states.cancel.request_stop();
        process::end_started_processes();
        std::fflush(stdout);
        std::_Exit(result.status);
    }
    return result.status;
}
