/*
 * Answers a text search in up to three stages: rg, then grep, then a walk of the tree inside the
 * process. search_code opens the target and hands its descriptor on in a SearchRoot; std::nullopt
 * from a program stage means the next one must try, while the walk always returns a text. The
 * programs take the pattern as a regular expression, the walk as plain text. Program output passes
 * through under_root, UTF-8 repair and truncate_search_output, in that order.
 */
#include "tools/search.hpp"

#include <array>
#include <chrono>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "process/capture.hpp"
#include "tools/args.hpp"
#include "tools/arms.hpp"
#include "tools/beneath.hpp"
#include "tools/file_io.hpp"
#include "tools/paths.hpp"
#include "tools/tree_walk.hpp"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

// The bound applies to each program, so rg and grep together may use about 60 seconds before the
// walk starts.
constexpr auto k_program_bound = std::chrono::seconds(30);
constexpr const char* k_no_matches = "No matches found.";
constexpr const char* k_lines_truncated = "{}\n... truncated at {} lines ({} total)";
constexpr const char* k_matches_truncated = "... truncated at {} matches";

// Lower-case and without the dot, because has_source_extension compares them exactly with what
// follows the last dot.
constexpr std::array<std::string_view, 34> k_source_extensions = {
    "rs", "py", "js",   "ts",  "tsx", "jsx",  "go",  "java", "c",   "cpp", "h",   "hpp",
    "rb", "php", "swift", "kt", "scala", "sh", "bash", "toml", "yaml", "yml", "json", "md",
    "txt", "css", "html", "vue", "svelte", "sql", "env", "cfg", "ini", "csv"};

// Only the walk leaves these out; rg and grep are not told of them.
constexpr std::array<std::string_view, 3> k_skipped_names = {"node_modules", "target", "__pycache__"};

// A program that ran to its end, whatever its exit status; the callers decide what a non-zero
// status means.
struct ProgramAnswer {
    int status;
    std::string out;
};

// Runs one searcher on the opened target instead of its path: a file becomes standard input, named
// "-", and a directory becomes the working directory, named ".". The target is appended last, so
// it follows the pattern.
std::optional<ProgramAnswer> run_searcher(std::string program, std::vector<std::string> args, const SearchRoot& root)
{
    process::Command c;
    c.program = std::move(program);
    c.args = std::move(args);
    c.args.push_back(root.is_file ? "-" : ".");
    if (root.is_file) {
        // The searcher before may have read it to the end.
        if (::lseek(root.fd, 0, SEEK_SET) != 0)
            return std::nullopt;
        c.stdin_fd = root.fd;
    } else {
        c.cwd_fd = root.fd;
    }
    process::RunOptions options;
    options.timeout = k_program_bound;
    auto r = process::run(std::move(c), options);
    if (!r)
        return std::nullopt; // not installed, not startable, or over its bound
    return ProgramAnswer{r->status.as_code(), std::move(r->out)};
}

// The searchers name what they found under "." as "./NAME"; the lines name the search
// directory instead, as when it is passed by name.
std::string under_root(std::string out, const SearchRoot& root)
{
    if (root.is_file)
        return out;
    const std::string prefix = root.path.string() + "/";
    std::string shown;
    shown.reserve(out.size());
    size_t start = 0;
    while (start < out.size()) {
        size_t lf = out.find('\n', start);
        size_t end = lf == std::string::npos ? out.size() : lf + 1;
        std::string_view line(out.data() + start, end - start);
        // With root /w, "./a.c:3:x" becomes "/w/a.c:3:x". All but the last two characters of the
        // lead are kept, so "grep: ./b: message" becomes "grep: /w/b: message".
        for (std::string_view lead : {std::string_view("./"), std::string_view("grep: ./")}) {
            if (line.starts_with(lead)) {
                shown.append(lead.substr(0, lead.size() - 2));
                shown += prefix;
                line.remove_prefix(lead.size());
                break;
            }
        }
        shown.append(line);
        start = end;
    }
    return shown;
}

// Judges by the last dot: "a.test.ts" counts as "ts". A name without a dot, or with its only dot
// in front, has no extension here.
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

// Text within the limit comes back unchanged. Longer text is rebuilt from its first
// search_line_limit lines, and the note gives the count of all lines.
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

std::optional<std::string> search_with_rg(const SearchRoot& root, std::string_view pattern)
{
    auto answer =
        run_searcher("rg", {"--line-number", "--no-heading", "--color=never", "-n", "--", std::string(pattern)}, root);
    // Status 1, rg's "no match", also hands over to grep, which searches the hidden and ignored
    // files that rg passes by.
    if (!answer || answer->status != 0)
        return std::nullopt;
    return truncate_search_output(utf8::lossy(under_root(std::move(answer->out), root)));
}

std::optional<std::string> search_with_grep(const SearchRoot& root, std::string_view pattern)
{
    auto answer = run_searcher("grep", {"-rn", "--color=never", "--", std::string(pattern)}, root);
    if (!answer)
        return std::nullopt;
    if (answer->status == 0)
        return truncate_search_output(utf8::lossy(under_root(std::move(answer->out), root)));
    // Status 1 is grep's word that nothing matched, which settles the search; a higher status is
    // an error and leads to the walk.
    if (answer->status == 1)
        return std::string(k_no_matches);
    return std::nullopt;
}

std::string search_by_walk(const SearchRoot& root, std::string_view pattern)
{
    const fs::path& dir = root.path;
    std::vector<std::string> matches;
    // The visitor returns true to go on, also after a file it skips, and false to end the whole
    // walk.
    auto visit = [&](const WalkEntry& entry) {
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
            // The note is an extra element, so a full result has search_match_limit matches and
            // one line more.
            if (matches.size() == search_match_limit) {
                matches.push_back(fmt::format(k_matches_truncated, search_match_limit));
                return false;
            }
        }
        return true;
    };
    if (!root.is_file && root.fd >= 0)
        walk_tree(root.fd, dir, {search_depth_limit, k_skipped_names}, visit);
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

std::string search_by_walk(const fs::path& dir, std::string_view pattern)
{
    // The descriptor must stay open until the walk returns; SearchRoot carries only its number.
    Fd opened(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return search_by_walk(SearchRoot{dir, opened.get(), false}, pattern);
}

Result<ToolResult> search_code(const Json& args, const ToolContext& ctx)
{
    auto pattern = opt_string(args, "pattern");
    if (!pattern)
        return fail(missing_argument("pattern"));
    auto path_text = opt_string(args, "path");
    bool given = path_text && !trim_text(*path_text).empty();
    fs::path dir;
    if (given)
        dir = TRY(resolve_read_path(ctx.work_dir, args, *path_text));
    else
        dir = TRY(resolve_workdir_path(ctx.work_dir, "."));

    // O_NONBLOCK: a FIFO in the searched place must not hold the call.
    constexpr int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
    Fd opened;
    if (given && is_scoped_call(args)) {
        // An approved read outside: opened by name, links followed.
        opened = Fd(::open(dir.c_str(), flags));
    } else {
        auto work = WorkDir::open(TRY(work_dir_root(ctx.work_dir)));
        // Only a denied path is reported as an error. Other failures leave opened invalid and end
        // in the "no matches" answer below.
        if (!work && is_path_denied(work.error()))
            return fail(work.error());
        if (work) {
            auto spot = work->locate(dir, LinkMode::follow_last);
            if (!spot && is_path_denied(spot.error()))
                return fail(spot.error());
            if (spot)
                opened = Fd(::openat(spot->dir.get(), spot->name.c_str(), flags | O_NOFOLLOW));
        }
    }
    // The type is read from the open descriptor, so it describes the very object the searchers
    // will get, even if the path has changed since.
    struct stat st {};
    if (!opened.valid() || ::fstat(opened.get(), &st) != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)))
        return ToolResult::ok(k_no_matches); // nothing there that a searcher could read
    SearchRoot root{dir, opened.get(), S_ISREG(st.st_mode)};

    if (auto out = search_with_rg(root, *pattern))
        return ToolResult::ok(std::move(*out));
    if (auto out = search_with_grep(root, *pattern))
        return ToolResult::ok(std::move(*out));
    return ToolResult::ok(search_by_walk(root, *pattern));
}

} // namespace tavrin::tools
