#pragma once
// The display form of a path: the text the interface shows and the commands pass on.
// Pure functions; any thread.

#include <filesystem>
#include <string>

namespace tavrin::app {

// The path's text (ill-formed UTF-8 becomes U+FFFD) without a leading "\\?\" (exactly
// those four characters; nothing else is changed). Never fails.
std::string strip_verbatim_prefix(const std::filesystem::path& path);

} // namespace tavrin::app
