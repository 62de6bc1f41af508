#pragma once
// Pieces of the path finder (the arm itself is find_path in arms.hpp): a walk of the
// work directory for files whose relative path matches a glob, paged 50 at a time.

#include <string_view>

namespace tavrin::tools {

inline constexpr size_t find_result_limit = 200;
inline constexpr size_t find_page_size = 50;
inline constexpr int find_depth_limit = 20;

// The whole path against the whole pattern, case-sensitive, "/" the only separator:
// "*" any run within one component, "?" one character but "/", "**/" zero or more
// leading components; a "**" elsewhere matches only an empty rest.
bool glob_match_path(std::string_view pattern, std::string_view path);

} // namespace tavrin::tools
