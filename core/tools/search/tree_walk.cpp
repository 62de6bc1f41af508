/*
 * Walks a folder tree depth first through open descriptors: each subfolder is opened relative to
 * its parent's descriptor, and the visitor gets that descriptor with the bare name. Both walk_tree
 * overloads start at level 0; one opens and closes the root itself, the other borrows the
 * caller's. A false from the visitor is handed up through the levels and ends the walk.
 */
#include "tools/search/tree_walk.hpp"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/utf8.hpp"
#include "tools/files/beneath.hpp"
#include "tools/files/file_io.hpp"

namespace tavrin::tools {

namespace {

namespace fs = std::filesystem;

bool skipped_name(const std::string& name, std::span<const std::string_view> skip)
{
    // This test comes before the dot test, so a name that is not UTF-8 is kept even if it starts
    // with a dot.
    if (name.empty() || !utf8::is_valid(name))
        return false;
    if (name.front() == '.')
        return true;
    return std::find(skip.begin(), skip.end(), name) != skip.end();
}

// False once `visit` asked to stop.
bool walk_dir(int dir, const fs::path& path, int level, const TreeWalk& walk,
              const std::function<bool(const WalkEntry&)>& visit)
{
    // With a limit of 2, levels 0 to 2 are read; true lets the siblings go on.
    if (level > walk.depth_limit)
        return true;
    bool go_on = true;
    (void)each_name(dir, [&](const std::string& name) {
        if (skipped_name(name, walk.skip))
            return true;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        fs::path child = path / name;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: a folder swapped for a link since the look is not entered either.
            UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.valid())
                go_on = walk_dir(sub.get(), child, level + 1, walk, visit);
            return go_on;
        }
        go_on = visit(WalkEntry{child, dir, name, S_ISLNK(st.st_mode)});
        return go_on;
    });
    return go_on;
}

} // namespace

void walk_tree(const fs::path& root, const TreeWalk& walk, const std::function<bool(const WalkEntry&)>& visit)
{
    UniqueFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.valid())
        walk_dir(dir.get(), root, 0, walk, visit);
}

void walk_tree(int root_fd, const fs::path& root, const TreeWalk& walk,
               const std::function<bool(const WalkEntry&)>& visit)
{
    walk_dir(root_fd, root, 0, walk, visit);
}

} // namespace tavrin::tools
