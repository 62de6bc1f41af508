#pragma once
// The bounded walk of a folder tree that the path finder and the code search share.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tavrin::tools {

struct TreeWalk {
    int depth_limit = 0;                    // deepest folder level read; the root is level 0
    std::span<const std::string_view> skip; // names left out, beside every hidden one
};

// One entry the walk met that is not a folder. `dir` is the opened folder holding it,
// for reading it by `name` without going by its path again (see file_io.hpp).
struct WalkEntry {
    const std::filesystem::path& path; // the root joined with the names on the way
    int dir;
    const std::string& name;
    bool is_link; // never entered nor read by the walk
};

// Calls `visit` for every entry below `root` that is not a folder, in the order the
// folders list them. A link is not followed: one to a folder is not entered, and every
// link is visited as itself, marked. An unreadable folder is passed over. An entry named
// in `walk.skip` or starting with '.' is left out with all below it, unless its name is
// not valid UTF-8. The walk stops once `visit` returns false.
void walk_tree(const std::filesystem::path& root, const TreeWalk& walk,
               const std::function<bool(const WalkEntry&)>& visit);
// The same below a folder already open (borrowed); `root` is the path its entries get.
void walk_tree(int root_fd, const std::filesystem::path& root, const TreeWalk& walk,
               const std::function<bool(const WalkEntry&)>& visit);

} // namespace tavrin::tools
