#pragma once
// The bounded walk of a folder tree that the path finder and the code search share.

#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

namespace tavrin::tools {

struct TreeWalk {
    int depth_limit = 0;                    // deepest folder level read; the root is level 0
    std::span<const std::string_view> skip; // names left out, beside every hidden one
};

// Calls `visit` for every entry below `root` that is not a folder, in the order the
// folders list them. Links are followed (the depth limit ends a loop); an unreadable
// folder is passed over. An entry named in `walk.skip` or starting with '.' is left
// out with all below it, unless its name is not valid UTF-8. The walk stops once
// `visit` returns false.
void walk_tree(const std::filesystem::path& root, const TreeWalk& walk,
               const std::function<bool(const std::filesystem::path&)>& visit);

} // namespace tavrin::tools
