// One command through the real dispatcher, with the states built as start-up does
// (TAVRIN_CONFIG_DIR respected) and the work directory from --work-dir.
//
//   invoke COMMAND ['ARGS'] [--work-dir D]
//
// The first line is the answer, {"ok":VALUE} or {"err":"TEXT"}; then every emitted
// event ({"event":"agent-event","payload":PAYLOAD}) and window operation
// ({"window":{...}}) in the order they happened. Exit status 1 when the answer is an
// error. ARGS defaults to {}.
#include <mutex>
#include <vector>

#include "app/bind_commands.hpp"
#include "probe.hpp"
#include "probe_app.hpp"

namespace {

using namespace tavrin;
using tavrin::probe::Args;
using tavrin::probe::Registration;

constexpr auto answer_bound = std::chrono::minutes(10);

Registration invoke_cmd({"invoke", "COMMAND ['ARGS'] [--work-dir D]", {}, [](const Args& a) {
    if (a.positional.empty() || a.positional.size() > 2)
        return probe::fail("usage: tavrin-probe invoke COMMAND ['ARGS'] [--work-dir D]");
    auto payload = parse_json(a.positional.size() == 2 ? a.positional[1] : "{}");
    if (!payload)
        return probe::fail("ARGS is not JSON: " + payload.error().message);

    // Shared with the app's fakes and the responder, which may outlive this call on a
    // pool thread.
    struct Record {
        std::mutex mutex;
        std::condition_variable answered;
        std::optional<app::InvokeAnswer> answer;
        std::vector<std::string> lines;
    };
    auto record = std::make_shared<Record>();
    probe::ProbeApp app(probe::probe_work_dir(a.opt("--work-dir")), app::build_command_table(),
                        [record](const std::string& line) {
                            std::lock_guard lock(record->mutex);
                            record->lines.push_back(line);
                        });
    const std::string& command = a.positional[0];
    app::Responder responder(command, [record](app::InvokeAnswer got) {
        std::lock_guard lock(record->mutex);
        record->answer = std::move(got);
        record->answered.notify_all();
    });
    app::dispatch_invoke(*app.dispatcher, {command, {std::move(*payload)}, std::move(responder)});

    std::unique_lock lock(record->mutex);
    if (!record->answered.wait_for(lock, answer_bound, [&] { return record->answer.has_value(); }))
        return probe::fail("no answer within 10 minutes");
    probe::emit(record->answer->to_json());
    for (const auto& line : record->lines)
        std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
    return record->answer->ok ? 0 : 1;
}});

} // namespace
