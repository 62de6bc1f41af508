#pragma once
// When log lines carry colour escapes: only on a terminal, and not when NO_COLOR holds
// a non-empty value (nullopt = unset). log::init applies it to its output stream
// unless its options say otherwise.

#include <optional>
#include <string_view>

namespace tavrin::log {

bool colour_wanted(std::optional<std::string_view> no_color, bool terminal);

} // namespace tavrin::log
