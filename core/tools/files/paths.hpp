#pragma once
// Turning the model's path text into paths. Two resolvers:
// - resolve_workdir_path (write side, and reads that were not approved): relative paths
//   only, and the result must stay inside the work directory, lexically and once every
//   symbolic link on the way is followed (a dangling link counts as its target).
// - resolve_tool_path (approved reads): any path, no containment check.
// Both "/" and "\" separate components in the model's text. Errors are the call's:
// "Empty path", "Working directory is empty",
// "Path must be relative to the working directory: {}", "Path traversal denied: {}".
// ".." goes back by text, whatever stands before it. The lexical pieces are
// base/path_text.hpp's. Only work_dir_root, the link check and the place of a path
// touch the file system. These checks go by name; the tools then open what they checked
// from the work directory (beneath.hpp). Any thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/path_text.hpp"
#include "tools/registry/tool_kind.hpp"

namespace tavrin::tools {

namespace fs = std::filesystem;

// The work directory's canonical form when it exists, else its lexical normalisation.
Result<fs::path> work_dir_root(const fs::path& work_dir);

Result<fs::path> resolve_tool_path(const fs::path& work_dir, std::string_view path_text);
// How the last component is judged when it is a symbolic link: followed (writing
// through it writes its target), or kept (deleting it removes the link itself).
enum class LinkMode { follow_last, keep_last };

Result<fs::path> resolve_workdir_path(const fs::path& work_dir, std::string_view path_text,
                                      LinkMode links = LinkMode::follow_last);

// Where a resolved path lands once every symbolic link on the way is followed (with
// keep_last the last component is taken as itself); the path itself when links loop.
fs::path followed(const fs::path& path, LinkMode links);

// Between the path as named and the place it leads to, in questions.
inline constexpr std::string_view place_arrow = " → ";

// A resolved path as a question names it, relative to the work directory: the path,
// then the arrow and the place it leads to when links take it elsewhere
// ("notes.txt → package.json").
std::string place_text(const fs::path& work_dir, const fs::path& path, LinkMode links);

// A place as the user confirmed it, so that the act lands there or nowhere: its path
// below the work directory with every link followed, and the identity of the deepest
// folder on the way that existed then (the first `depth` names of the path).
struct ConfirmedPlace {
    std::string path; // "/" between names; empty for the work directory itself
    std::size_t depth = 0;
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
};

// The place `real` (a path with its links followed, under the work directory `root`)
// as it stands now. Fails when it does not lie under the root.
// (Made from a descriptor of the root, beneath.cpp.)
Result<ConfirmedPlace> confirm_place(const std::filesystem::path& root, const std::filesystem::path& real);

Json confirmed_place_json(const ConfirmedPlace& place);

// The turn loop's question whether a read path stays inside: lexically (case-sensitive
// here), and after following links (a link inside pointing outside counts as outside).
bool is_inside_work_dir(std::string_view path_text, std::string_view work_dir);

// Whether `path` stays inside `work_dir` once every symbolic link on the way (of the
// existing part; a dangling link counts as its target) is followed.
bool resolves_inside(const fs::path& path, const fs::path& work_dir, LinkMode links = LinkMode::follow_last);

// The trimmed "path" of a call of a kind that asks about outside reads (list_directory,
// read_file, search_code), when not blank.
std::optional<std::string> read_only_path_arg(ToolKind kind, const Json& args);

// True only for the JSON value true under "__tavrin_scoped".
bool is_scoped_call(const Json& args);

// The read resolver for approved calls, the write resolver otherwise.
Result<fs::path> resolve_read_path(const fs::path& work_dir, const Json& args, std::string_view path_text);

// The directory line of list_directory: the target relative to the work directory with
// "/" separators ("." for the directory itself), or the whole target when outside.
std::string relative_display_path(const fs::path& work_dir, const fs::path& target);

// utf8::trim_white_space, as a string of its own.
std::string trim_text(std::string_view text);

} // namespace tavrin::tools
