#include "tools/search.hpp"

#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "process/capture.hpp"
#include "tools/args.hpp"
#include "tools/arms.hpp"
#include "tools/file_io.hpp"
#include "tools/paths.hpp"
#include "tools/tree_walk.hpp"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

constexpr auto k_program_bound = std::chrono::seconds(30);
constexpr const char* k_no_matches = "No matches found.";
constexpr const char* k_lines_truncated = "{}\n... truncated at {} lines ({} total)";
constexpr const char* k_matches_truncated = "... truncated at {} matches";

constexpr std::array<std::string_view, 34> k_source_extensions = {
    "rs", "py", "js",   "ts",  "tsx", "jsx",  "go",  "java", "c",   "cpp", "h",   "hpp",
    "rb", "php", "swift", "kt", "scala", "sh", "bash", "toml", "yaml", "yml", "json", "md",
    "txt", "css", "html", "vue", "svelte", "sql", "env", "cfg", "ini", "csv"};

constexpr std::array<std::string_view, 3> k_skipped_names = {"node_modules", "target", "__pycache__"};

struct ProgramAnswer {
    int status;
    std::string out;
};

std::optional<ProgramAnswer> run_searcher(std::string program, std::vector<std::string> args)
{
    process::Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    process::RunOptions options;
    options.timeout = k_program_bound;
    auto r = process::run(std::move(c), options);
    if (!r)
        return std::nullopt; // not installed, not startable, or over its bound
    return ProgramAnswer{r->status.as_code(), std::move(r->out)};
}

bool has_source_extension(const std::string& name)
{
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    std::string_view ext = std::string_view(name).substr(dot + 1);
    for (auto e : k_source_extensions)
        if (ext == e)
            return true;
    return false;
}

} // namespace

std::string truncate_search_output(std::string_view text)
{
    auto lines = split_lines(text);
    if (lines.size() <= search_line_limit)
        return std::string(text);
    std::string head;
    for (size_t i = 0; i < search_line_limit; ++i) {
        if (i)
            head += '\n';
        head += lines[i];
    }
    return fmt::format(k_lines_truncated, head, search_line_limit, lines.size());
}

std::optional<std::string> search_with_rg(const fs::path& dir, std::string_view pattern)
{
    auto answer = run_searcher("rg", {"--line-number", "--no-heading", "--color=never", "-n", "--",
                                      std::string(pattern), dir.string()});
    if (!answer || answer->status != 0)
        return std::nullopt;
    return truncate_search_output(utf8::lossy(answer->out));
}

std::optional<std::string> search_with_grep(const fs::path& dir, std::string_view pattern)
{
    auto answer = run_searcher("grep", {"-rn", "--color=never", "--", std::string(pattern), dir.string()});
    if (!answer)
        return std::nullopt;
    if (answer->status == 0)
        return truncate_search_output(utf8::lossy(answer->out));
    if (answer->status == 1)
        return std::string(k_no_matches);
    return std::nullopt;
}

std::string search_by_walk(const fs::path& dir, std::string_view pattern)
{
    std::vector<std::string> matches;
    walk_tree(dir, {search_depth_limit, k_skipped_names}, [&](const WalkEntry& entry) {
        // Links are not read: one could print a file from outside the tree.
        if (entry.is_link || !has_source_extension(entry.name))
            return true;
        auto content = read_text_at(entry.dir, entry.name);
        if (!content)
            return true;
        std::string rel = entry.path.lexically_relative(dir).string();
        auto lines = split_lines(*content);
        for (size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].find(pattern) == std::string_view::npos)
                continue;
            matches.push_back(fmt::format("{}:{}: {}", rel, i + 1, lines[i]));
            if (matches.size() == search_match_limit) {
                matches.push_back(fmt::format(k_matches_truncated, search_match_limit));
                return false;
            }
        }
        return true;
    });
    if (matches.empty())
        return k_no_matches;
    std::string out;
    for (size_t i = 0; i < matches.size(); ++i) {
        if (i)
            out += '\n';
        out += matches[i];
    }
    return out;
}

Result<ToolResult> search_code(const Json& args, const ToolContext& ctx)
{
    auto pattern = opt_string(args, "pattern");
    if (!pattern)
        return fail(missing_argument("pattern"));
    auto path_text = opt_string(args, "path");
    fs::path dir;
    if (path_text && !trim_text(*path_text).empty())
        dir = TRY(resolve_read_path(ctx.work_dir, args, *path_text));
    else
        dir = TRY(resolve_workdir_path(ctx.work_dir, "."));

    if (auto out = search_with_rg(dir, *pattern))
        return ToolResult::ok(std::move(*out));
    if (auto out = search_with_grep(dir, *pattern))
        return ToolResult::ok(std::move(*out));
    return ToolResult::ok(search_by_walk(dir, *pattern));
}

} // namespace tavrin::tools
