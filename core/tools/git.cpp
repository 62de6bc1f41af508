/*
 * Runs git as a child process and turns its output into text results for a status tool and a diff
 * tool. Both tools go through run_git, which hands back either trimmed text or nothing, so a
 * command that gives nothing adds no section to the result. When no section was added at all, a
 * fixed message takes the place of the text. Neither tool returns an error of its own: both
 * outcomes reach the caller as an ok result.
 */
#include "tools/git.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "process/capture.hpp"
#include "tools/args.hpp"
#include "tools/arms.hpp"
#include "tools/paths.hpp"

namespace tavrin::tools {

namespace {

constexpr const char* k_not_a_repo = "Not a git repository (or git not installed).";
constexpr const char* k_no_staged = "No staged changes.";
constexpr const char* k_no_unstaged = "No unstaged changes (working tree matches HEAD for this scope). Try "
                                      "git_status; untracked files need to be read directly.";
constexpr const char* k_diff_truncated = "\n\n... [diff truncated at {} chars, total {}]";

} // namespace

std::optional<std::string> run_git(const std::filesystem::path& work_dir, std::vector<std::string> args,
                                   std::chrono::milliseconds bound)
{
    process::Command c;
    c.program = "git";
    // The -c settings must stand before the subcommand in args, because git reads them as global
    // options only there. For this one run they override the repository's own configuration.
    c.args = {"-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null"};
    c.args.insert(c.args.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    c.cwd = work_dir;
    // Without optional locks, git status skips writing back a refreshed index and so does not get
    // in the way of another git command. Without the terminal prompt, git fails at once where it
    // would otherwise wait for credentials.
    c.env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
    process::RunOptions options;
    options.timeout = bound;
    auto r = process::run(std::move(c), options);
    if (!r || !r->status.success())
        return std::nullopt;
    // An empty string here means that git succeeded and printed nothing, which callers must keep
    // apart from nullopt.
    return trim_text(utf8::lossy(r->out));
}

std::string truncate_diff(std::string_view diff)
{
    // The limit counts characters, not bytes. A diff of exactly 40,000 characters comes back
    // whole; one of 40,001 is cut to 40,000 and the note gives 40001 as the total.
    size_t count = utf8::char_count(diff);
    if (count <= diff_char_limit)
        return std::string(diff);
    // The note is formatted by itself first, and the diff is passed only as an argument, so braces
    // in the diff are not read as placeholders.
    return fmt::format("{}{}", utf8::cut_chars(diff, diff_char_limit),
                       fmt::format(k_diff_truncated, diff_char_limit, count));
}

Result<ToolResult> git_status(const Json&, const ToolContext& ctx)
{
    std::string text;
    // On a detached HEAD git prints no branch name, and the line is then just the label.
    if (auto branch = run_git(ctx.work_dir, {"branch", "--show-current"}))
        text += fmt::format("Branch: {}", *branch);
    if (auto status = run_git(ctx.work_dir, {"status", "--short"})) {
        if (status->empty())
            text += "\nWorking tree clean";
        else
            text += fmt::format("\n\nChanges:\n{}", *status);
    }
    // In a repository without commits git log fails, and this section is left out.
    if (auto log = run_git(ctx.work_dir, {"log", "--oneline", "-5"}); log && !log->empty())
        text += fmt::format("\n\nRecent commits:\n{}", *log);
    // A successful branch or status run adds some text, so empty text means that both gave
    // nothing.
    if (text.empty())
        text = k_not_a_repo;
    return ToolResult::ok(std::move(text));
}

Result<ToolResult> git_diff(const Json& args, const ToolContext& ctx)
{
    const bool staged = opt_bool(args, "staged").value_or(false);
    std::optional<std::string> scope;
    if (auto path = opt_string(args, "path")) {
        // A blank path counts as no path, so the diff covers everything.
        auto trimmed = trim_text(*path);
        if (!trimmed.empty())
            scope = std::move(trimmed);
    }
    // Repository settings must not pick a program to render the diff.
    std::vector<std::string> base = {"diff", "--no-ext-diff", "--no-textconv"};
    if (staged)
        base.push_back("--cached");
    auto stat_args = base;
    stat_args.push_back("--stat");
    auto diff_args = base;
    if (scope) {
        for (auto* a : {&stat_args, &diff_args}) {
            // The separator makes git read the scope as a path even when it starts with a dash or
            // is also the name of a branch.
            a->push_back("--");
            a->push_back(*scope);
        }
    }
    std::string summary = run_git(ctx.work_dir, stat_args).value_or("");
    std::string diff = run_git(ctx.work_dir, diff_args).value_or("");

    std::string text;
    if (!summary.empty())
        text += "## Diff Stat\n" + summary + "\n\n";
    if (!diff.empty())
        text += "## Diff\n" + truncate_diff(diff);
    if (text.empty())
        text = staged ? k_no_staged : k_no_unstaged;
    return ToolResult::ok(std::move(text));
}

} // namespace tavrin::tools
