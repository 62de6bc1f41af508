#pragma once
// Opening paths below the work directory from a descriptor of it. The path checks of
// paths.hpp look at names; between such a check and the use a folder on the way can be
// swapped for a link (a background process can do it), so every use starts again from
// the work directory's descriptor and follows a link only while it stays inside
// (absolute links that name a place inside included). Leaving by any other way fails
// with "Path traversal denied: {}" and the code `path_denied_code`.
//
// openat2 with RESOLVE_BENEATH opens the folders where the kernel has it; where it does
// not, and for what it refuses (absolute links), the folders are opened one component
// at a time with O_NOFOLLOW and links are read and resolved here.
//
// Thread rules: a WorkDir and a Spot belong to one call on one thread. Any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/unique_fd.hpp"
#include "tools/files/paths.hpp"

namespace tavrin::tools {

inline constexpr int path_denied_code = 18;   // the path would leave the work directory
inline constexpr int place_changed_code = 19; // a confirmed place moved before the act

bool is_path_denied(const Error& error);
bool is_place_changed(const Error& error);

// The place the turn loop stamped on a call's arguments, if any; a malformed stamp is a
// changed place.
Result<std::optional<ConfirmedPlace>> confirmed_place_of(const Json& args, std::string_view shown);

// Where an operation lands: the opened folder holding the entry, and the entry's name
// in it ("." for the work directory itself). Use the name with the *at calls and never
// follow a link in last place (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW).
struct Spot {
    UniqueFd dir;
    std::string name;
};

class WorkDir {
public:
    // Opens the work directory `root` (work_dir_root's answer); with `make` it is
    // created first when missing.
    static Result<WorkDir> open(const std::filesystem::path& root, bool make = false);

    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
    [[nodiscard]] int fd() const { return m_fd.get(); }

    // `path` is absolute and lies under the root, as the resolvers give it. With
    // follow_last a link in last place is followed (inside only) and the spot is where
    // it leads; with keep_last the last component is the spot itself. With
    // `make_parents` missing folders before the last component are created.
    Result<Spot> locate(const std::filesystem::path& path, LinkMode links, bool make_parents = false) const;

    // The confirmed place, walked from the root without following any link, its folder
    // checked to be the one confirmed; with `make_parents` the folders missing then are
    // made. A link on the way or another folder fails with "Path changed after it was
    // confirmed: {shown}" and `place_changed_code`.
    Result<Spot> locate_confirmed(const ConfirmedPlace& place, std::string_view shown, bool make_parents = false) const;

private:
    WorkDir(std::filesystem::path root, std::filesystem::path real_root, UniqueFd fd);
    Result<Spot> walk(std::vector<std::string> parts, LinkMode links, bool make_parents) const;
    std::optional<std::vector<std::string>> parts_inside(const std::filesystem::path& path, bool resolve) const;

    std::filesystem::path m_root;
    std::filesystem::path m_real_root;
    UniqueFd m_fd;
};

// Tests: true makes every lookup take the component walk, as without openat2.
void use_component_walk_for_tests(bool on);

} // namespace tavrin::tools
