// run_command: one command line through /bin/sh in the work directory, its output
// streamed in whole lines while it runs, bounded by its time limit and the run's cancel.
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "process/capture.hpp"
#include "process/child.hpp"
#include "tools/command/cmd.hpp"
#include "tools/command/cmd_output.hpp"
#include "tools/command/output_decode.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/arms.hpp"

namespace tavrin::tools {

namespace {

constexpr std::int64_t k_default_timeout_secs = 120;
constexpr std::int64_t k_max_timeout_secs = 3600;
// After the shell's end (or its kill) the pipes are read this much longer at most,
// so a background process that keeps them open cannot hold the call.
constexpr auto k_drain = std::chrono::seconds(2);
constexpr auto k_tick = std::chrono::milliseconds(200);

constexpr const char* k_cancelled = "Command cancelled";
constexpr const char* k_timed_out = "Command timed out after {} seconds";
constexpr const char* k_timed_out_block = "\n\n[stderr]\nCommand timed out after {} seconds\n";
constexpr const char* k_cancelled_block = "\n\n[stderr]\nCommand cancelled\n";
constexpr const char* k_exit_code = "Exit code {}\n{}";
constexpr const char* k_wait_failed = "Command failed to complete: {}";

} // namespace

std::int64_t command_time_limit(const Json& args)
{
    auto secs = opt_integer(args, "timeout_secs");
    if (!secs || *secs < 0)
        return k_default_timeout_secs;
    return *secs > k_max_timeout_secs ? k_max_timeout_secs : *secs;
}

process::Command command_process(const std::string& line, const std::filesystem::path& work_dir)
{
    auto command = process::shell_command(line);
    command.cwd = work_dir;
    command.env = {{"PYTHONUTF8", "1"}, {"PYTHONIOENCODING", "utf-8"}};
    // `npm run dev &` must survive the call; time-out and cancel still kill it all.
    command.leftovers = process::Leftovers::keep;
    return command;
}

Result<ToolResult> run_command(const Json& args, const ToolContext& ctx)
{
    auto line = opt_string(args, "command");
    if (!line)
        return fail(missing_argument("command"));
    const std::int64_t time_limit = command_time_limit(args);
    const std::optional<std::string> input = opt_string(args, "input");
    const bool stream = opt_bool(args, "stream").value_or(false);

    auto command = command_process(*line, ctx.work_dir);
    if (input)
        command.stdin_mode = process::Stdin::pipe;
    auto child = process::Child::spawn(command);
    if (!child)
        return fail(child.error().message);

    // Only what the result can show is kept: a command may print far more than memory
    // holds, and the sink takes all of it.
    OutputHead out_text, err_text;
    ConsoleLineDecoder decoders[2];
    const auto start = std::chrono::steady_clock::now();
    auto keep = [&](process::Stream s, std::string_view text) {
        if (!stream) {
            (s == process::Stream::err ? err_text : out_text).append(text);
            return;
        }
        auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        out_text.append(render_timeline_entry(s == process::Stream::err, elapsed, text));
    };
    // The lines of one read go to the sink as one chunk: a chunk per line would cost
    // the interface an event per line.
    auto deliver = [&](process::Stream s, std::vector<std::string>& lines) {
        if (lines.empty())
            return;
        for (const auto& l : lines)
            keep(s, l);
        if (!ctx.sink)
            return;
        if (lines.size() == 1) {
            ctx.sink->send(std::move(lines.front()));
            return;
        }
        std::string chunk;
        size_t size = 0;
        for (const auto& l : lines)
            size += l.size();
        chunk.reserve(size);
        for (const auto& l : lines)
            chunk += l;
        ctx.sink->send(std::move(chunk));
    };

    process::CaptureOptions options;
    options.input = input;
    options.deadline = start + std::chrono::seconds(time_limit);
    options.stop = ctx.stop;
    options.tick = k_tick;
    options.drain_after_end = k_drain;
    options.on_output = [&](process::Stream s, std::string_view bytes) {
        std::vector<std::string> lines;
        decoders[static_cast<int>(s)].feed(bytes, lines);
        deliver(s, lines);
    };
    options.on_close = [&](process::Stream s) {
        std::vector<std::string> lines;
        if (auto rest = decoders[static_cast<int>(s)].finish())
            lines.push_back(std::move(*rest));
        deliver(s, lines);
    };
    auto captured = process::capture(*child, options);
    if (!captured)
        return fail(fmt::format(k_wait_failed, captured.error().message));

    const bool timed_out = captured->end == process::CaptureEnd::timed_out;
    const bool cancelled = captured->end == process::CaptureEnd::cancelled;
    const int exit_code = captured->status ? captured->status->as_code() : -1;

    bool success;
    if (!stream) {
        if (cancelled)
            return fail(k_cancelled);
        if (timed_out)
            return fail(fmt::format(k_timed_out, time_limit));
        success = exit_code == 0;
    } else {
        if (timed_out)
            out_text.append(fmt::format(k_timed_out_block, time_limit));
        else if (cancelled)
            out_text.append(k_cancelled_block);
        success = !timed_out && !cancelled && exit_code == 0;
    }
    std::string text = join_command_output(out_text, err_text);
    if (success)
        return ToolResult::ok(std::move(text));
    return ToolResult::failure(fmt::format(k_exit_code, exit_code, text));
}

} // namespace tavrin::tools
