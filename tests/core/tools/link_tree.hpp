#pragma once
// A work directory with links to every kind of place, and a folder outside it.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.hpp"
#include "tools/files/beneath.hpp"

namespace tavrin::tools::test {

struct LinkTree {
    testing::TempDir outside;
    testing::TempDir dir;

    LinkTree()
    {
        namespace fs = std::filesystem;
        outside.write("secret.txt", "secret");
        dir.write("real/f.txt", "inside");
        fs::create_symlink("real", dir / "sib");
        fs::create_symlink(dir / "real", dir / "abs_sib");
        fs::create_symlink("real/../real", dir / "dotdot");
        fs::create_symlink(outside.path(), dir / "out");
        fs::create_symlink("../" + outside.path().filename().string(), dir / "rel_out");
        fs::create_symlink(outside / "secret.txt", dir / "out_file");
        fs::create_symlink("real/new.txt", dir / "dangling_in");
        fs::create_symlink(outside / "new.txt", dir / "dangling_out");
        fs::create_symlink("loop", dir / "loop");
        fs::create_symlink("..", dir / "upper");
        fs::create_symlink(".", dir / "self");
        // An absolute link that names the work directory through a linked parent.
        fs::create_symlink(dir.path().parent_path(), outside / "up");
        fs::create_symlink(outside / "up" / dir.path().filename() / "real", dir / "around");
    }

    // What lies outside, "name=content" per file, to show that nothing there changed.
    std::string outside_state() const
    {
        std::vector<std::string> lines;
        for (const auto& e : std::filesystem::directory_iterator(outside.path())) {
            auto name = e.path().filename().string();
            lines.push_back(e.is_symlink() ? name : name + "=" + testing::read_text(e.path()));
        }
        std::sort(lines.begin(), lines.end());
        std::string out;
        for (const auto& l : lines)
            out += l + ";";
        return out;
    }
    static constexpr const char* untouched = "secret.txt=secret;up;";
};

// Runs the body once with openat2 and once with the component walk.
template<class Body>
void in_both_modes(Body body)
{
    for (bool walk : {false, true}) {
        use_component_walk_for_tests(walk);
        body(walk ? "component walk" : "openat2");
    }
    use_component_walk_for_tests(false);
}

} // namespace tavrin::tools::test
