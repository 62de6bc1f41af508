#pragma once
// Full Unicode lower-casing (ICU, root locale): "Ctrl" is ctrl, "F5" is f5, "İ" is i̇.
// Ill-formed UTF-8 becomes U+FFFD. Any thread.

#include <string>
#include <string_view>

namespace tavrin::tools {

std::string unicode_lower(std::string_view text);

} // namespace tavrin::tools
