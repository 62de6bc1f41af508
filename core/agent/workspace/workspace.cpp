#include "agent/workspace/workspace.hpp"

#include <chrono>

#include "agent/workspace/rules.hpp"
#include "agent/workspace/workspace_project.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "tools/command/git.hpp"

namespace tavrin::agent {

namespace {

using Steady = std::chrono::steady_clock;

// What is left of the one bound of a prompt's git runs.
struct GitBudget {
    Steady::time_point deadline = Steady::now() + prompt_git_time_limit;
    bool spent = false; // a run was still going at the bound: no other starts
};

// Standard output of a git command that ran to its end (the exit status does not
// matter), with the guards of tools/command/git.hpp: the prompt must never start a program a
// repository configures, nor wait for a lock or a password prompt.
std::optional<std::string> git_output(const std::string& work_dir, std::vector<std::string> args,
                                      const CommandRunner& run, GitBudget& budget)
{
    tools::GitSpawn spawn = [&](const tools::GitRequest& git) -> std::optional<tools::GitReply> {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(budget.deadline - Steady::now());
        if (budget.spent || left <= std::chrono::milliseconds(0)) {
            budget.spent = true;
            return std::nullopt;
        }
        CommandRequest req;
        req.program = "git";
        req.args = git.args;
        req.cwd = work_dir;
        req.env = git.env;
        req.time_limit = left;
        auto result = run(req);
        if (result && result->timed_out)
            budget.spent = true;
        if (!result || result->timed_out)
            return std::nullopt;
        return tools::GitReply{result->exit_code, std::move(result->out)};
    };
    auto reply = tools::run_guarded_git(std::move(args), spawn);
    if (!reply)
        return std::nullopt;
    return utf8::lossy(reply->out);
}

std::optional<std::string> branch_of(const std::string& work_dir, const CommandRunner& run, GitBudget& budget)
{
    auto out = git_output(work_dir, {"branch", "--show-current"}, run, budget);
    if (!out)
        return std::nullopt;
    auto branch = utf8::trim_white_space(*out);
    if (branch.empty())
        return std::nullopt;
    return std::string(branch);
}

std::optional<std::string> short_status_of(const std::string& work_dir, const CommandRunner& run, GitBudget& budget)
{
    // Not inside submodules: git would run there under their own configuration.
    auto out = git_output(work_dir, {"status", "--short", "--ignore-submodules=dirty"}, run, budget);
    if (!out)
        return std::nullopt;
    auto lines = split_lines(*out);
    if (lines.size() > git_status_max_lines)
        lines.resize(git_status_max_lines);
    std::string status;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i)
            status += '\n';
        status += lines[i];
    }
    if (status.empty())
        return std::nullopt;
    return status;
}

} // namespace

std::optional<std::string> git_branch(const std::string& work_dir, const CommandRunner& run)
{
    GitBudget budget;
    return branch_of(work_dir, run, budget);
}

std::optional<std::string> git_short_status(const std::string& work_dir, const CommandRunner& run)
{
    GitBudget budget;
    return short_status_of(work_dir, run, budget);
}

WorkspaceContext gather_workspace_context(const std::string& work_dir, const CommandRunner& run)
{
    WorkspaceContext ctx;
    ctx.work_dir = work_dir;
    GitBudget budget;
    ctx.git_branch = branch_of(work_dir, run, budget);
    ctx.git_short_status = short_status_of(work_dir, run, budget);
    if (auto labels = project_type_labels(work_dir); !labels.empty())
        ctx.project_types = join(labels, ", ");
    return ctx;
}

std::string build_workspace_context(const std::string& work_dir, const std::vector<tools::ToolDefinition>& tools,
                                    const WorkspaceEnvironment& env)
{
    CommandRunner run = env.run ? env.run : system_command_runner();
    WorkspaceContext ctx = gather_workspace_context(work_dir, run);
    auto rules = load_rules_text(env.home ? *env.home : home_dir(), work_dir);
    ProjectInfo project = detect_project(work_dir, run);
    return build_system_prompt(tools, ctx, rules, project, env.clock ? *env.clock : Clock::system());
}

} // namespace tavrin::agent
