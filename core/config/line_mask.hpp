#pragma once
// Hides the values of secret-looking keys in one line of a TOML document, so that a
// parse error quoting the line never shows a key or a token.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::config {

// `line` with every character of each value whose key names a secret replaced by '*'
// (quotes and the brackets of arrays and inline tables kept), so columns into the line
// still point where they did. A key names a secret when its last dotted part ends in
// "key", "token", "secret" or "password", or is "authorization", "env" or "headers"
// (any letter case; the last two hold a server's environment and headers).
std::string mask_secret_values(std::string_view line);

// Whether a key or header name names a secret by the rule of mask_secret_values.
bool is_secret_name(std::string_view name);

// Line `line` (1-based) of the TOML document `text`, masked for an error frame with
// what comes before it in mind: a line inside a multi-line string, inside a multi-line
// array of a secret key, or under an [x.env] or [x.headers] table header has every
// character but spaces replaced by '*'; any other line goes through
// mask_secret_values. Empty past the text's end.
std::string mask_document_line(std::string_view text, std::uint32_t line);

} // namespace tavrin::config
