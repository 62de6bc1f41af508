/*
 * Turns paths into display text and classifies what a path text names, keeping no state between
 * calls.
 */
#include "app/dispatch/display_path.hpp"

#include <sys/stat.h>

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

PathKind path_kind(const std::string& text)
{
    struct stat st {};
    // c_str() is read up to the first NUL, so without this test "/tmp\0x" would be looked up as
    // "/tmp".
    if (text.find('\0') != std::string::npos || ::stat(text.c_str(), &st) != 0)
        return PathKind::missing;
    return S_ISDIR(st.st_mode) ? PathKind::directory : PathKind::other;
}

} // namespace tavrin::app
