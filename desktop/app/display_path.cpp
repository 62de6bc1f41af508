/*
 * Decodes the path's bytes leniently, then cuts the prefix off the decoded text, so \\?\C:\work
 * shows as C:\work.
 */
#include "app/display_path.hpp"

#include "base/utf8.hpp"

namespace tavrin::app {

std::string strip_verbatim_prefix(const std::filesystem::path& path)
{
    std::string display = utf8::lossy(path.native());
    constexpr std::string_view prefix = "\\\\?\\";
    if (display.starts_with(prefix))
        display.erase(0, prefix.size());
    return display;
}

} // namespace tavrin::app
