#pragma once
// The fixed layout config.toml is written in: top-level keys first (an empty list as
// `key = []` in its own place), then one [[table]] per list entry, each server followed
// by its [mcp_servers.env] and [mcp_servers.headers], and [local_vision] last. One empty
// line before every table header; line feeds only; no comments.
//
// Strings with a backslash are literal ('...', or '''...''' when they hold a quote or a
// line feed) when TOML allows it; every other string is basic ("...", """...""" with a
// line feed). Arrays of two or more values stand one value per line, indented by four
// spaces, each followed by a comma.
//
// Pure; any thread.

#include <string>

#include "base/error.hpp"
#include "config/records.hpp"

namespace tavrin::config {

// The text of the record exactly as given (no environment bookkeeping is applied here).
// Fails for an integer above the signed 64-bit range ("out-of-range value for u64 type")
// and for a string that is not valid UTF-8 (which no reader would take back).
Result<std::string> config_to_toml(const TavrinConfig& config);

// One string as a TOML value, and one key as a TOML key (bare when it can be).
std::string toml_string(std::string_view value);
std::string toml_key(std::string_view key);

} // namespace tavrin::config
