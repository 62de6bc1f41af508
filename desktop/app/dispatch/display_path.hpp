#pragma once
// The display form of a path (the text the interface shows and the commands pass on),
// and what a path text names. Any thread.

#include <filesystem>
#include <string>

namespace tavrin::app {

// The path's text (ill-formed UTF-8 becomes U+FFFD) without a leading "\\?\" (exactly
// those four characters; nothing else is changed). Never fails.
std::string strip_verbatim_prefix(const std::filesystem::path& path);

enum class PathKind { missing, directory, other };

// What `text` names, links followed: missing when its metadata cannot be read (a text
// holding a NUL names nothing), directory, or anything else.
PathKind path_kind(const std::string& text);

} // namespace tavrin::app
