#pragma once
// Hides the values of secret-looking keys in one line of a TOML document, so that a
// parse error quoting the line never shows a key or a token.

#include <string>
#include <string_view>

namespace tavrin::config {

// `line` with every character of each value whose key names a secret replaced by '*'
// (quotes and the brackets of arrays and inline tables kept), so columns into the line
// still point where they did. A key names a secret when its last dotted part ends in
// "key", "token", "secret" or "password", or is "authorization" (any letter case).
std::string mask_secret_values(std::string_view line);

} // namespace tavrin::config
