#pragma once
// Reading config.toml text into a TavrinConfig. Lenient about keys (a missing key takes
// its default, an unknown key is skipped), strict about types (no conversion between
// TOML types). The first fault ends the read; no partial record is ever returned.
//
// Error messages carry the reader's reason framed with its place in the text:
//   TOML parse error at line 3, column 18
//     |
//   3 | max_iterations = "30"
//     |                  ^^^^
//   invalid type: string "30", expected u64
// and, when no place is known, the reason followed by "in `key.path`".
//
// Pure functions of their input; any thread.

#include <string_view>

#include "base/error.hpp"
#include "config/records.hpp"

namespace tavrin::config {

// A leading UTF-8 byte-order mark is skipped.
Result<TavrinConfig> parse_config(std::string_view text);

} // namespace tavrin::config
