/*
 * Runs git for the status and diff tools and turns its output into their result text. A tool call
 * makes one GitCall, whose run hands a spawn function to run_guarded_git; that uses it first to
 * list filter settings and then, if the listing is sound, for the real command with those drivers
 * blanked through the environment. The runs of a GitCall share its deadline and time-out flag. A
 * failed run yields no text, so the tools ask timed_out() before they trust an empty or partial
 * answer.
 */
#include "tools/command/git.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "process/capture.hpp"
#include "tools/files/paths.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/arms.hpp"

namespace tavrin::tools {

namespace {

constexpr const char* k_not_a_repo = "Not a git repository (or git not installed).";
constexpr const char* k_no_staged = "No staged changes.";
constexpr const char* k_no_unstaged = "No unstaged changes (working tree matches HEAD for this scope). Try "
                                      "git_status; untracked files need to be read directly.";
constexpr const char* k_diff_truncated = "\n\n... [diff truncated at {} chars, total {}]";
// Said instead of a text that would read as an empty or missing repository.
constexpr const char* k_git_timed_out = "git timed out after {} seconds";
// Looking inside a submodule's work tree starts git there, under the submodule's own
// configuration, whose filter drivers the listing does not see; its recorded commit
// is still compared.
constexpr const char* k_no_submodule_scan = "--ignore-submodules=dirty";

// What every run starts with: no fsmonitor, no hooks.
const std::vector<std::string> k_guard_args = {"-c", "core.fsmonitor=", "-c", "core.hooksPath=/dev/null"};
const GitEnv k_guard_env = {{"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_TERMINAL_PROMPT", "0"}};
// Every filter setting from every file git reads (includes followed), with its scope.
const std::vector<std::string> k_filter_listing = {"config",       "-z",           "--name-only",
                                                   "--show-scope", "--get-regexp", "^filter\\."};
constexpr std::string_view k_filter_prefix = "filter.";
// The user's own files; what they configure is the user's choice.
constexpr std::array<std::string_view, 2> k_user_scopes = {"system", "global"};
// A driver with these values runs nothing and a failed conversion is not fatal.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> k_blank_driver = {{
    {"clean", ""},
    {"smudge", ""},
    {"process", ""},
    {"required", "false"},
}};

std::vector<std::string> guarded(std::vector<std::string> args)
{
    // The guards go first because "-c" is an option of git itself and must stand before the
    // subcommand.
    std::vector<std::string> all = k_guard_args;
    all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
    return all;
}

// Entries a caller of ours may already pass through GIT_CONFIG_COUNT come first.
size_t inherited_config_count()
{
    const char* v = std::getenv("GIT_CONFIG_COUNT");
    if (!v)
        return 0;
    std::string_view text(v);
    size_t n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole value must be a number: "3x", a negative or an empty value counts as 0.
    return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

GitEnv blanking_env(const std::vector<std::string>& names)
{
    GitEnv env = k_guard_env;
    if (names.empty())
        return env;
    // Numbering goes on after the inherited entries so that they stay in force. With 2 inherited
    // and one driver "x", the new entries are 2 to 5 (filter.x.clean first) and the count becomes
    // 6. Git lets these entries override its configuration files, which is what makes the blanking
    // work.
    size_t n = inherited_config_count();
    for (const auto& name : names) {
        for (auto [key, value] : k_blank_driver) {
            env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", n), fmt::format("{}{}.{}", k_filter_prefix, name, key));
            env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", n), std::string(value));
            ++n;
        }
    }
    env.emplace_back("GIT_CONFIG_COUNT", std::to_string(n));
    return env;
}

} // namespace

std::optional<std::vector<std::string>> repository_filter_names(std::string_view listing)
{
    std::vector<std::string> names;
    if (listing.empty())
        return names;
    // With -z every field ends in a NUL, so a missing last one means the output was cut short. It
    // also guarantees that the find below succeeds.
    if (!listing.ends_with('\0'))
        return std::nullopt;
    std::vector<std::string_view> fields;
    for (size_t at = 0; at < listing.size();) {
        size_t end = listing.find('\0', at);
        fields.push_back(listing.substr(at, end - at));
        at = end + 1;
    }
    // Fields come in pairs, scope then key, such as "local" and "filter.x.clean"; an odd count
    // would shift scopes onto keys.
    if (fields.size() % 2 != 0)
        return std::nullopt;
    for (size_t i = 0; i < fields.size(); i += 2) {
        std::string_view scope = fields[i];
        std::string_view key = fields[i + 1];
        if (!key.starts_with(k_filter_prefix))
            return std::nullopt;
        // This skips the entry, not the driver: a name that the repository's files also set is
        // still collected there and blanked as a whole.
        if (std::find(k_user_scopes.begin(), k_user_scopes.end(), scope) != k_user_scopes.end())
            continue;
        // filter.<name>.<key>; the name may itself hold dots.
        std::string_view rest = key.substr(k_filter_prefix.size());
        // Searching from the end keeps dots in the name: "a.b.clean" yields "a.b".
        size_t dot = rest.rfind('.');
        if (dot == std::string_view::npos)
            continue; // a key of the bare [filter] section names no driver
        std::string name(rest.substr(0, dot));
        // A driver appears once per setting, but blanking_env writes all four of its keys from one
        // name.
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

std::optional<GitReply> run_guarded_git(std::vector<std::string> args, const GitSpawn& spawn)
{
    auto listed = spawn(GitRequest{guarded(k_filter_listing), k_guard_env});
    if (!listed)
        return std::nullopt;
    std::vector<std::string> names;
    // An exit code left empty by a signal equals neither 0 nor 1, so it falls through to the
    // refusal below.
    if (listed->exit_code == 0) {
        auto found = repository_filter_names(listed->out);
        if (!found)
            return std::nullopt;
        names = std::move(*found);
    } else if (listed->exit_code != 1 || !listed->out.empty()) {
        return std::nullopt; // 1 with nothing printed: no filter setting at all
    }
    return spawn(GitRequest{guarded(std::move(args)), blanking_env(names)});
}

namespace {

using Steady = std::chrono::steady_clock;

// The git runs of one tool call: they share one bound, and once one has run past it
// none starts any more.
class GitCall {
public:
    GitCall(const std::filesystem::path& work_dir, std::chrono::milliseconds bound)
        : m_work_dir(work_dir), m_bound(bound), m_deadline(Steady::now() + bound)
    {
    }

    std::optional<std::string> run(std::vector<std::string> args)
    {
        GitSpawn spawn = [&](const GitRequest& request) -> std::optional<GitReply> {
            // Worked out anew for each start, so the listing uses up the command's time: with a 30
            // s bound and a 2 s listing, at most 28 s remain. Less than a millisecond rounds down
            // to none.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Steady::now());
            if (m_timed_out || left <= std::chrono::milliseconds(0)) {
                m_timed_out = true;
                return std::nullopt;
            }
            process::Command c;
            c.program = "git";
            c.args = request.args;
            c.cwd = m_work_dir;
            for (const auto& [name, value] : request.env)
                c.env.emplace_back(name, value);
            process::RunOptions options;
            options.timeout = left;
            auto r = process::run(std::move(c), options);
            if (!r) {
                // Other failures leave the flag alone, which lets the tools tell a time-out from a
                // git that failed or could not start.
                if (r.error().code == error_code::timed_out)
                    m_timed_out = true;
                return std::nullopt;
            }
            GitReply reply;
            // After a signal exit_code stays empty, and the comparison with 0 in run counts that
            // as failure.
            if (r->status.signal == 0)
                reply.exit_code = r->status.code;
            reply.out = std::move(r->out);
            return reply;
        };
        auto reply = run_guarded_git(std::move(args), spawn);
        if (!reply || reply->exit_code != 0)
            return std::nullopt;
        return trim_text(utf8::lossy(reply->out));
    }

    // The call's error once a run went past the bound.
    [[nodiscard]] std::optional<Error> timed_out() const
    {
        if (!m_timed_out)
            return std::nullopt;
        // Whole seconds, rounded down: a bound of 1,500 ms reads as 1.
        return Error(fmt::format(fmt::runtime(k_git_timed_out),
                                 std::chrono::duration_cast<std::chrono::seconds>(m_bound).count()),
                     error_code::timed_out);
    }

private:
    // Held by reference, so the caller's path must outlive this object.
    const std::filesystem::path& m_work_dir;
    std::chrono::milliseconds m_bound;
    Steady::time_point m_deadline;
    // Once set it stays set, and later spawns return without starting git.
    bool m_timed_out = false;
};

} // namespace

std::optional<std::string> run_git(const std::filesystem::path& work_dir, std::vector<std::string> args,
                                   std::chrono::milliseconds bound)
{
    // The GitCall is gone after this line, so a time-out looks to the caller like any other
    // failure.
    return GitCall(work_dir, bound).run(std::move(args));
}

std::string truncate_diff(std::string_view diff)
{
    // Counts characters, not bytes. A diff of 40,001 characters keeps the first 40,000 and reports
    // 40001 as the total.
    size_t count = utf8::char_count(diff);
    if (count <= diff_char_limit)
        return std::string(diff);
    return fmt::format("{}{}", utf8::cut_chars(diff, diff_char_limit),
                       fmt::format(k_diff_truncated, diff_char_limit, count));
}

Result<ToolResult> git_status(const Json&, const ToolContext& ctx)
{
    return git_status_within(ctx, git_default_bound);
}

Result<ToolResult> git_diff(const Json& args, const ToolContext& ctx)
{
    return git_diff_within(args, ctx, git_default_bound);
}

Result<ToolResult> git_status_within(const ToolContext& ctx, std::chrono::milliseconds bound)
{
    GitCall git(ctx.work_dir, bound);
    std::string text;
    if (auto branch = git.run({"branch", "--show-current"}))
        text += fmt::format("Branch: {}", *branch);
    // An empty text and no text differ here: empty means git succeeded and found no changes, while
    // a failed run adds nothing.
    if (auto status = git.run({"status", "--short", k_no_submodule_scan})) {
        if (status->empty())
            text += "\nWorking tree clean";
        else
            text += fmt::format("\n\nChanges:\n{}", *status);
    }
    // --no-show-signature overrides a log.showSignature setting, which would make git start a
    // signature checker. In a repository without commits git log fails and the section is left
    // out.
    if (auto log = git.run({"log", "--oneline", "--no-show-signature", "-5"}); log && !log->empty())
        text += fmt::format("\n\nRecent commits:\n{}", *log);
    // Must come before the text is used: a late run leaves its section out, and the rest would
    // pass for a full answer. Sections already gathered are dropped.
    if (auto late = git.timed_out())
        return fail(std::move(*late));
    if (text.empty())
        text = k_not_a_repo;
    return ToolResult::ok(std::move(text));
}

Result<ToolResult> git_diff_within(const Json& args, const ToolContext& ctx, std::chrono::milliseconds bound)
{
    const bool staged = opt_bool(args, "staged").value_or(false);
    std::optional<std::string> scope;
    if (auto path = opt_string(args, "path")) {
        auto trimmed = trim_text(*path);
        // A blank path counts as no path, so the diff covers all files.
        if (!trimmed.empty())
            scope = std::move(trimmed);
    }
    // Repository settings must not pick a program to render the diff.
    std::vector<std::string> base = {"diff", "--no-ext-diff", "--no-textconv", k_no_submodule_scan};
    if (staged)
        base.push_back("--cached");
    // --stat is added before the scope because whatever follows "--" is read as a path.
    auto stat_args = base;
    stat_args.push_back("--stat");
    auto diff_args = base;
    if (scope) {
        for (auto* a : {&stat_args, &diff_args}) {
            // "--" keeps a path that looks like an option or a revision from being taken for one.
            a->push_back("--");
            a->push_back(*scope);
        }
    }
    // The clock starts here, so the summary and the diff draw on the same bound.
    GitCall git(ctx.work_dir, bound);
    std::string summary = git.run(stat_args).value_or("");
    std::string diff = git.run(diff_args).value_or("");
    // value_or has turned a time-out into empty text by now; without this check it would be
    // reported as no changes.
    if (auto late = git.timed_out())
        return fail(std::move(*late));

    std::string text;
    if (!summary.empty())
        text += "## Diff Stat\n" + summary + "\n\n";
    // Just the diff is cut to the character limit; the summary above goes in whole.
    if (!diff.empty())
        text += "## Diff\n" + truncate_diff(diff);
    if (text.empty())
        text = staged ? k_no_staged : k_no_unstaged;
    return ToolResult::ok(std::move(text));
}

} // namespace tavrin::tools
