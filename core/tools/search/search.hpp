#pragma once
// Pieces of the code search (the arm itself is search_code in arms.hpp). Three
// searchers answer in turn: rg, then grep (both found on PATH, each bounded by 30 s),
// then a walk of the tree that looks for the pattern as plain text.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::tools {

inline constexpr size_t search_line_limit = 200;  // lines of rg/grep output
inline constexpr size_t search_match_limit = 200; // matches of the walk
inline constexpr int search_depth_limit = 15;     // deepest level the walk reads

// The search directory, opened once: the searchers never go by its name again, so a
// folder on the way swapped for a link cannot lead them elsewhere. rg and grep start in
// a folder (fchdir) and search "."; a single file is their standard input. Their lines
// name files under `path` as if it had been passed by name.
struct SearchRoot {
    std::filesystem::path path;
    int fd = -1; // borrowed, open for the search
    bool is_file = false;
};

// rg's output when it exits 0; nothing when it cannot run, fails or finds nothing.
std::optional<std::string> search_with_rg(const SearchRoot& root, std::string_view pattern);
// grep's output on 0, "No matches found." on 1, nothing otherwise.
std::optional<std::string> search_with_grep(const SearchRoot& root, std::string_view pattern);
std::string search_by_walk(const SearchRoot& root, std::string_view pattern);
// The walk of a folder opened by its path (links followed on the way).
std::string search_by_walk(const std::filesystem::path& dir, std::string_view pattern);

// The first 200 lines and "... truncated at 200 lines ({} total)" past them.
std::string truncate_search_output(std::string_view text);

} // namespace tavrin::tools
