#pragma once
// Paths from text (the model's, a rule's), compared by name: "/" and "\" both separate
// components. Only resolve_links touches the file system. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

bool is_path_separator(char c);

// The components of a path text split at "/" or "\"; `rooted` when it starts with one.
struct PathParts {
    bool rooted = false;
    std::vector<std::string> parts;
};
PathParts split_path_text(std::string_view text);

// No "." components; ".." removes the name before it, and stacked leading ".." are kept
// ("../../a" stays so). "\" counts as a separator.
std::filesystem::path normalize_path_lexically(std::string_view text);

// The path as text, ill-formed bytes replaced.
std::string path_display_text(const std::filesystem::path& path);

// Component-wise: "/w/src" lies under "/w", "/workshop" does not.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& base);

// Absolute, or at least two characters with a drive form ("C:") or a doubled separator
// ("//", "\\") at the front.
bool is_absolute_looking(std::string_view text);

// Where `path` lands once every symbolic link on the way is followed, as far as the
// path exists (the rest appended as it stands; a dangling link counts as its target);
// nothing when links loop.
std::optional<std::filesystem::path> resolve_links(const std::filesystem::path& path);

} // namespace tavrin
