/*
 * Turns a CommandRequest into a process-layer run and folds the result into three outcomes: not
 * started, stopped early, or finished with its output.
 */
#include "agent/workspace/workspace_command.hpp"

#include "process/capture.hpp"

namespace tavrin::agent {

CommandRunner system_command_runner()
{
    return [](const CommandRequest& req) -> std::optional<CommandOutput> {
        process::Command cmd;
        cmd.program = req.program;
        cmd.args = req.args;
        if (!req.cwd.empty())
            cmd.cwd = req.cwd;
        for (const auto& [name, value] : req.env)
            cmd.env.emplace_back(name, value);
        auto result = process::run(std::move(cmd), {.timeout = req.time_limit});
        if (!result) {
            // Cancellation counts as a timeout too, so git_output marks its budget spent and
            // starts no further run.
            if (result.error().code == error_code::timed_out || result.error().code == error_code::cancelled)
                return CommandOutput{.timed_out = true};
            return std::nullopt; // could not be started
        }
        CommandOutput out;
        // After a signal exit_code stays empty, so tool_version's comparison with 0 fails and
        // stderr is not taken as a version.
        if (result->status.signal == 0)
            out.exit_code = result->status.code;
        out.out = std::move(result->out);
        out.err = std::move(result->err);
        return out;
    };
}

} // namespace tavrin::agent
