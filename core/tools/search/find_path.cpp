/*
 * Finds the paths below the work directory that match a glob and returns one page of them as text.
 * find_path collects matches during the walk, sorts them and cuts out the page at the caller's
 * offset, while match_at does the matching by recursion. No state is kept between calls: each page
 * repeats the walk, and the sort gives the pages a common order.
 */
#include "tools/search/find_path.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "tools/registry/args.hpp"
#include "tools/registry/arms.hpp"
#include "tools/search/tree_walk.hpp"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

constexpr const char* k_no_match = "No files found matching \"{}\"";
constexpr const char* k_offset_beyond = "Offset {} exceeds total results ({}). No more results.";
constexpr const char* k_more_pages = "\n\n... {}/{} results shown (use offset={} for next page)";
constexpr const char* k_truncated = "\n\n... truncated at {} results";

constexpr std::array<std::string_view, 11> k_skipped_names = {"out",     ".git",        "venv",        "dist",
                                                              ".venv",   ".idea",       "build",       "target",
                                                              ".vscode", "__pycache__", "node_modules"};

bool match_at(std::string_view p, std::string_view s)
{
    while (!p.empty()) {
        if (p.substr(0, 3) == "**/") {
            std::string_view rest = p.substr(3);
            if (match_at(rest, s))
                return true;
            auto slash = s.find('/');
            return slash != std::string_view::npos && match_at(p, s.substr(slash + 1));
        }
        if (p.substr(0, 2) == "**")
            return s.empty() && p == "**";
        if (p.front() == '*') {
            std::string_view rest = p.substr(1);
            auto slash = s.find('/');
            size_t last = slash == std::string_view::npos ? s.size() : slash;
            for (size_t i = 0; i <= last; ++i)
                if (match_at(rest, s.substr(i)))
                    return true;
            return false;
        }
        if (s.empty())
            return false;
        if (p.front() == '?') {
            if (s.front() == '/')
                return false;
        } else if (p.front() != s.front()) {
            return false;
        }
        p.remove_prefix(1);
        s.remove_prefix(1);
    }
    // The pattern is used up, so a match needs the path to be used up too.
    return s.empty();
}

} // namespace

bool glob_match_path(std::string_view pattern, std::string_view path)
{
    return match_at(pattern, path);
}

Result<ToolResult> find_path(const Json& args, const ToolContext& ctx)
{
    auto glob = opt_string(args, "glob");
    if (!glob)
        return fail(missing_argument("glob"));
    auto offset_arg = opt_integer(args, "offset");
    // A missing, zero or negative offset means the first page.
    size_t offset = offset_arg && *offset_arg > 0 ? static_cast<size_t>(*offset_arg) : 0;

    std::string_view pattern = *glob;
    // The walked paths are relative and carry no "./", so a pattern that kept it could not match
    // them.
    if (pattern.substr(0, 2) == "./")
        pattern.remove_prefix(2);
    std::vector<std::string> results;
    if (!ctx.work_dir.empty()) {
        walk_tree(ctx.work_dir, {find_depth_limit, k_skipped_names}, [&](const WalkEntry& entry) {
            std::string rel = utf8::lossy(entry.path.lexically_relative(ctx.work_dir).string());
            std::replace(rel.begin(), rel.end(), '\\', '/');
            if (glob_match_path(pattern, rel))
                results.push_back(std::move(rel));
            // Returning false ends the walk at the limit. This comes before the sort, so the
            // walk's order decides which matches are kept.
            return results.size() < find_result_limit;
        });
    }
    std::sort(results.begin(), results.end());

    const size_t n = results.size();
    if (n == 0)
        return ToolResult::ok(fmt::format(k_no_match, *glob));
    // Returning here also keeps offset below n, so the additions below cannot overflow.
    if (offset >= n)
        return ToolResult::ok(fmt::format(k_offset_beyond, offset, n));
    std::string page;
    size_t stop = std::min(n, offset + find_page_size);
    for (size_t i = offset; i < stop; ++i) {
        if (i != offset)
            page += '\n';
        page += results[i];
    }
    // With 120 matches, offset 50 shows 50 to 99 and names 100 as the next offset; offset 100
    // shows the last 20 without a note. The truncation note appears only on the last page of a
    // full result.
    if (n > offset + find_page_size)
        page += fmt::format(k_more_pages, offset + find_page_size, n, offset + find_page_size);
    else if (n >= find_result_limit)
        page += fmt::format(k_truncated, find_result_limit);
    return ToolResult::ok(std::move(page));
}

} // namespace tavrin::tools
