/*
 * Walks a folder tree by path, depth first, handing each entry that is not a folder to the
 * visitor. walk_tree starts walk_dir at level 0, and a false from the visitor returns through
 * every level to end the walk.
 */
#include "tools/tree_walk.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/utf8.hpp"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

bool skipped_name(const std::string& name, std::span<const std::string_view> skip)
{
    // Tested first, so a dot name that is not UTF-8 is still walked.
    if (name.empty() || !utf8::is_valid(name))
        return false;
    if (name.front() == '.')
        return true;
    return std::find(skip.begin(), skip.end(), name) != skip.end();
}

// False once `visit` asked to stop.
bool walk_dir(const fs::path& dir, int level, const TreeWalk& walk,
              const std::function<bool(const fs::path&)>& visit)
{
    if (level > walk.depth_limit)
        return true;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec)
        return true;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        if (skipped_name(path.filename().string(), walk.skip))
            continue;
        std::error_code sec;
        // fs::status looks through links, so a linked folder is entered; a dangling link is no
        // folder and goes to `visit`.
        auto st = fs::status(path, sec);
        if (!sec && fs::is_directory(st)) {
            if (!walk_dir(path, level + 1, walk, visit))
                return false;
            continue;
        }
        if (!visit(path))
            return false;
    }
    return true;
}

} // namespace

void walk_tree(const fs::path& root, const TreeWalk& walk, const std::function<bool(const fs::path&)>& visit)
{
    walk_dir(root, 0, walk, visit);
}

} // namespace tavrin::tools
